#include "platform/protobuf/codec.h"

#include <new>

#include "platform/protobuf/internal/wire.h"
#include "platform/protobuf/message_type.h"

namespace vantrel::protobuf {
namespace {

Status OutOfMemory() { return Status(Code::kResourceExhausted, "proto: out of memory"); }

}  // namespace

Status MarshalAppend(std::string& out, const MessageRef& m) {
  const Message view = m.Reflect();
  if (!view.IsValid()) return Status();  // a null record encodes to nothing
  const RecordType& rt = RecordTypeOf(view);
  const size_t start = out.size();
  try {
    out.reserve(start + internal::SizeRecord(view.record(), rt));
    const internal::WireError e = internal::EncodeRecord(view.record(), rt, out);
    if (e != internal::WireError::kOk) out.resize(start);
    return internal::ToStatus(e);
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return OutOfMemory();
  }
}

Status Unmarshal(std::string_view in, const MessageRef& m) {
  // The view comes first because it is what tells a null record apart, and
  // Reset must not be given one. Reset clears the whole record, link included,
  // and stores the link again before it returns; a view reads the link on every
  // use, so the fill can go through the view taken before the Reset.
  const Message view = m.Reflect();
  if (!view.IsValid()) return Status::Plain("proto: cannot decode into a null message");
  m.Reset();
  try {
    return internal::ToStatus(internal::DecodeRecord(in, view.record(), RecordTypeOf(view)));
  } catch (const std::bad_alloc&) {
    m.Reset();  // nothing half-filled stays behind
    return OutOfMemory();
  }
}

}  // namespace vantrel::protobuf
