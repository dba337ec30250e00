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
  // The view first, then Reset, then the fill through that same view.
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
