#include "platform/protobuf/codec.h"

#include "platform/protobuf/internal/wire.h"
#include "platform/protobuf/message_type.h"

namespace vantrel::protobuf {
Status MarshalAppend(std::string& out, const MessageRef& m) {
  const Message view = m.Reflect();
  if (!view.IsValid()) return Status();  // a null record encodes to nothing
  const RecordType& rt = RecordTypeOf(view);
  const size_t start = out.size();
  out.reserve(start + internal::SizeRecord(view.record(), rt));
  const internal::WireError e = internal::EncodeRecord(view.record(), rt, out);
  if (e != internal::WireError::kOk) out.resize(start);
  return internal::ToStatus(e);
}

Status Unmarshal(std::string_view in, const MessageRef& m) {
  // The view first, then Reset, then the fill through that same view.
  const Message view = m.Reflect();
  if (!view.IsValid()) return Status::Plain("proto: cannot decode into a null message");
  m.Reset();
  return internal::ToStatus(internal::DecodeRecord(in, view.record(), RecordTypeOf(view)));
}

}  // namespace vantrel::protobuf
