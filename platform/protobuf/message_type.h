// The message-type record: what the runtime knows of one message type, and the
// runtime-side operations of generated records (attach, reset).
#ifndef VANTREL_PLATFORM_PROTOBUF_MESSAGE_TYPE_H_
#define VANTREL_PLATFORM_PROTOBUF_MESSAGE_TYPE_H_

#include "platform/protobuf/message.h"
#include "platform/protobuf/record_type.h"

namespace vantrel::protobuf {

// One message type's record. Generated bindings keep these at fixed places for
// the life of the process; records link to them and registries refer to them,
// so they are never moved or released. Made zeroed; start-up fills it once
// (Fill), before any other thread exists, and it is only read after that.
class MessageType {
 public:
  constexpr MessageType() = default;
  MessageType(const MessageType&) = delete;
  MessageType& operator=(const MessageType&) = delete;

  // The C++ record type of the message; null while the record is zeroed.
  const RecordType* record_type() const { return record_type_; }
  // The message's descriptor; null while zeroed.
  const MessageDescriptor* descriptor() const { return descriptor_; }
  // The typed empty view of this type: not valid, every field unset, describing
  // the type. Made once, by Fill; every caller shares it.
  const Message& EmptyView() const { return empty_view_; }

  // Writes the record's content: its record type and descriptor.
  void Fill(const RecordType* record_type, const MessageDescriptor* descriptor);

 private:
  const RecordType* record_type_ = nullptr;
  const MessageDescriptor* descriptor_ = nullptr;
  Message empty_view_;
};

// The reflective view of a generated record: for null the type's empty view;
// otherwise attaches the record to `type` if its link is null (a plain atomic
// store, not a compare-and-swap: every store writes the same value) and views
// the record. Allocates nothing.
Message ViewOf(MessageState* state, const MessageType& type);

// The record type behind a valid view. A view whose type was never filled is a
// broken record: the process stops with a report.
const RecordType& RecordTypeOf(const Message& view);

// Clears every member of `record` that `record_type` describes to its zero
// value, the link included, keeping storage (nothing is allocated), then stores
// `type` into the link unconditionally.
void ResetRecord(void* record, const RecordType& record_type, const MessageType& type);

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_MESSAGE_TYPE_H_
