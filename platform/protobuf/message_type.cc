/*
 * Gives generated records their reflective view and the runtime-side attach and reset. A record's
 * link lives in its MessageState at offset 0, so a Message reads the link straight from the
 * record's address, and from the linked type reaches the RecordType whose field table places each
 * member. Has and GetBytes find a field by number in that table and read the member at its offset.
 * ViewOf sets the link on first use. ResetRecord clears every described member and then sets the
 * link again, so views taken earlier keep working.
 */
#include "platform/protobuf/message_type.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/write_all.h"
#include "platform/protobuf/internal/fatal.h"

namespace vantrel::protobuf {
namespace {

// A record type's field of `number`, or null.
const FieldLayout* FieldOf(const Message& m, int32_t number) {
  // Checked before m.type(): a default-made view has a null type to dereference, and the empty
  // view has no record whose members could be read.
  if (!m.IsValid()) return nullptr;
  const RecordType* rt = m.type()->record_type();
  if (rt == nullptr) return nullptr;
  for (const FieldLayout& f : rt->fields) {
    // Widened so a negative `number` matches nothing; compared as unsigned, -1 would become
    // 4294967295 and could match that field number.
    if (static_cast<int64_t>(f.number) == number) return &f;
  }
  return nullptr;
}

}  // namespace

namespace internal {
void RecordContractBroken(const char* why) {
  Fatal(std::string("proto: record type description breaks the record contract: ") + why, 2);
}
}  // namespace internal

void MessageType::Fill(const RecordType* record_type, const MessageDescriptor* descriptor) {
  record_type_ = record_type;
  descriptor_ = descriptor;
  // Made after the type is stored and bound to `this`, so the shared empty view's type() returns
  // this record without reading any memory.
  empty_view_ = Message(nullptr, this);
}

const MessageType* Message::type() const {
  // The empty view and a default-made view carry their type themselves; only a real record's link
  // is read.
  if (record_ == nullptr) return type_;
  // The state is the record's first member: the record's address is its own.
  const MessageType* t = static_cast<const MessageState*>(record_)->link.load();
  if (t == nullptr) {
    // Every operation of a generated record attaches it before handing out a
    // view, so this is a broken record, not an input the caller can fix.
    (void)WriteAll(STDERR_FILENO, "proto: reflective use of a message that was never attached to its type\n");
    std::abort();
  }
  return t;
}

const MessageDescriptor* Message::Descriptor() const {
  const MessageType* t = type();
  return t == nullptr ? nullptr : t->descriptor();
}

bool Message::Has(int32_t number) const {
  const FieldLayout* f = FieldOf(*this, number);
  if (f == nullptr) return false;
  switch (f->kind) {
    case FieldKind::kString:
    case FieldKind::kBytes: return !MemberAt<std::string>(record_, f->offset).empty();
    case FieldKind::kInt32: return MemberAt<int32_t>(record_, f->offset) != 0;
    case FieldKind::kMessageList: return f->list->size(&MemberAt<char>(record_, f->offset)) != 0;
  }
  // Reached only by a kind value outside the four enumerators.
  return false;
}

std::string_view Message::GetBytes(int32_t number) const {
  const FieldLayout* f = FieldOf(*this, number);
  // Int32 and list fields give an empty view, as unknown numbers do, rather than bytes of another
  // member type.
  if (f == nullptr || (f->kind != FieldKind::kString && f->kind != FieldKind::kBytes)) return {};
  return MemberAt<std::string>(record_, f->offset);
}

const RecordType& RecordTypeOf(const Message& view) {
  const RecordType* rt = view.type()->record_type();
  // At run time this stops the process through Fatal with the record-contract prefix.
  if (rt == nullptr) internal::RecordContractBroken("message type used before start-up filled it");
  return *rt;
}

Message ViewOf(MessageState* state, const MessageType& type) {
  if (state == nullptr) return type.EmptyView();
  // Attaches on first view only; concurrent callers may both store, but they store the same
  // `type`.
  if (state->link.load() == nullptr) state->link.store(&type);
  return Message(state, &type);
}

void ResetRecord(void* record, const RecordType& record_type, const MessageType& type) {
  auto* state = static_cast<MessageState*>(record);
  // The link is null only while members are cleared; the store at the end always sets it to
  // `type`.
  state->link.store(nullptr, std::memory_order_relaxed);
  for (const FieldLayout& f : record_type.fields) {
    switch (f.kind) {
      case FieldKind::kString:
      case FieldKind::kBytes: MemberAt<std::string>(record, f.offset).clear(); break;
      case FieldKind::kInt32: MemberAt<int32_t>(record, f.offset) = 0; break;
      case FieldKind::kMessageList: f.list->clear(&MemberAt<char>(record, f.offset)); break;
    }
  }
  // An offset of -1 means the record has no such member, so there is nothing to clear.
  if (record_type.unknown_fields_offset >= 0) MemberAt<std::string>(record, record_type.unknown_fields_offset).clear();
  // A zero sizeCache reads as "no size", so an old cached size never outlives the reset.
  if (record_type.size_cache_offset >= 0) MemberAt<int32_t>(record, record_type.size_cache_offset) = 0;
  // Unconditional: a view taken before this Reset must find the link again.
  state->link.store(&type);
}

}  // namespace vantrel::protobuf
