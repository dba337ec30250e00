#include "platform/protobuf/codec.h"

#include "platform/protobuf/internal/wire.h"
#include "platform/protobuf/message_type.h"

namespace vantrel::protobuf {
namespace {

// The record type behind a valid view; a type without one is a broken record.
const RecordType& RecordTypeOf(const Message& view) {
  const RecordType* rt = view.type()->record_type();
  if (rt == nullptr) internal::RecordContractBroken("message type used before start-up filled it");
  return *rt;
}

// Error texts, byte for byte as callers and peers match them. Decoding errors
// carry the runtime's "proto:" prefix with a plain space; the UTF-8 error has none.
Status ToStatus(internal::WireError e) {
  switch (e) {
    case internal::WireError::kOk: return Status();
    case internal::WireError::kMalformed: return Status::Plain("proto: cannot parse invalid wire-format data");
    case internal::WireError::kInvalidUtf8: return Status::Plain("string field contains invalid UTF-8");
  }
  return Status::Plain("proto: cannot parse invalid wire-format data");
}

}  // namespace

Status MarshalAppend(std::string& out, const MessageRef& m) {
  const Message view = m.Reflect();
  if (!view.IsValid()) return Status();  // a null record encodes to nothing
  const RecordType& rt = RecordTypeOf(view);
  const size_t start = out.size();
  out.reserve(start + internal::SizeRecord(view.record(), rt));
  const internal::WireError e = internal::EncodeRecord(view.record(), rt, out);
  if (e != internal::WireError::kOk) out.resize(start);
  return ToStatus(e);
}

Status Unmarshal(std::string_view in, const MessageRef& m) {
  // The view first, then Reset, then the fill through that same view.
  const Message view = m.Reflect();
  if (!view.IsValid()) return Status::Plain("proto: cannot decode into a null message");
  m.Reset();
  return ToStatus(internal::DecodeRecord(in, view.record(), RecordTypeOf(view)));
}

}  // namespace vantrel::protobuf
