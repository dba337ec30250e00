// What a generated record shares with the runtime: its state member, its reflective
// view, and the type-erased reference through which the gRPC codec reaches it.
#ifndef VANTREL_PLATFORM_PROTOBUF_MESSAGE_H_
#define VANTREL_PLATFORM_PROTOBUF_MESSAGE_H_

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::protobuf {

class MessageType;        // the message-type record of one message (message_type.h)
class MessageDescriptor;  // descriptor.h

// The first member of every generated record: the link to the record's
// message-type record, null until the record is attached. It makes the record
// neither copyable nor comparable, as records are always handled by reference.
class MessageState {
 public:
  constexpr MessageState() = default;
  MessageState(const MessageState&) = delete;
  MessageState& operator=(const MessageState&) = delete;

  // Loaded and stored sequentially consistent.
  std::atomic<const MessageType*> link{nullptr};
};

// The runtime's reflective view of one record, or the typed empty view of a
// message type. A small value; it refers to the record, it does not own it.
// A view over a record reads the record's link on every use, so a view taken
// before the record's Reset stays usable after it.
class Message {
 public:
  constexpr Message() = default;
  constexpr Message(void* record, const MessageType* type) : record_(record), type_(type) {}

  // False for the typed empty view (and a default-made view).
  bool IsValid() const { return record_ != nullptr; }
  void* record() const { return record_; }
  // The message type: the record's link, or the empty view's own type. A record
  // whose link is null is a broken message: the process stops with a report.
  const MessageType* type() const;
  // The message's descriptor; null before start-up has built it.
  const MessageDescriptor* Descriptor() const;
  // Whether the field of `number` is set: a text or bytes field when not empty,
  // an integer when not 0, a list when not empty. Every field of the empty view,
  // and every number the message does not have, is unset.
  bool Has(int32_t number) const;
  // The text or bytes of the field of `number`; empty when unset or not a text.
  std::string_view GetBytes(int32_t number) const;

  friend bool operator==(const Message&, const Message&) = default;

 private:
  void* record_ = nullptr;
  const MessageType* type_ = nullptr;
};

// A generated record: the marker ProtoMessage, Reset, String and the reflective
// view ProtoReflect, as free functions found by argument-dependent lookup,
// taking a pointer that may be null wherever the record's type allows it.
// MessageRef calls only Reset and ProtoReflect; the marker, which does nothing,
// and String are asked for too because the concept tells whether T is one of
// the bindings' records, not only what MessageRef needs of it, and the marker is
// what no other type carries. It comes first because requirements are checked
// in order and the check stops at the first that fails: a type that is no
// generated record is turned away at the marker, and the compiler's note names
// the marker rather than whichever later operation the type happens to lack.
template <class T>
concept GeneratedMessage = requires(T* m, const T* cm) {
  ProtoMessage(cm);
  Reset(m);
  { String(cm) } -> std::convertible_to<std::string>;
  { ProtoReflect(m) } -> std::same_as<Message>;
};

namespace internal {
// Calls the record's own Reset, found by argument-dependent lookup; from inside
// MessageRef the name would find MessageRef::Reset instead.
template <class T>
void ResetThroughAdl(T* record) {
  Reset(record);
}
}  // namespace internal

// A reference to any generated record, for code that must not know its type
// (the gRPC codec). It does not own the record.
class MessageRef {
 public:
  template <GeneratedMessage T>
  explicit MessageRef(T* record)
      : record_(record),
        reflect_([](void* r) { return ProtoReflect(static_cast<T*>(r)); }),
        reset_([](void* r) { internal::ResetThroughAdl(static_cast<T*>(r)); }) {}

  Message Reflect() const { return reflect_(record_); }
  void Reset() const { reset_(record_); }

 private:
  void* record_;
  Message (*reflect_)(void*);
  void (*reset_)(void*);
};

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_MESSAGE_H_
