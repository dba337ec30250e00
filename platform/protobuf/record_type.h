// How a generated record describes its members to the runtime, and the field table
// the runtime derives from that description when the program is compiled.
#ifndef VANTREL_PLATFORM_PROTOBUF_RECORD_TYPE_H_
#define VANTREL_PLATFORM_PROTOBUF_RECORD_TYPE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/protobuf/internal/annotation.h"

namespace vantrel::protobuf {

struct RecordType;

// The C++ type of one member of a record.
enum class MemberType : uint8_t {
  kMessageState,  // protobuf::MessageState
  kString,        // std::string holding a text
  kBytes,         // std::string holding raw bytes
  kInt32,         // int32_t
  kMessageList,   // std::vector<std::unique_ptr<T>> of a record type T
  kOther,         // anything else; the runtime passes over it
};

// Type-erased access to a kMessageList member.
struct ListOps {
  size_t (*size)(const void* list);
  const void* (*at)(const void* list, size_t i);
  void* (*append)(void* list);  // adds a zero-valued element and returns it
  void (*clear)(void* list);
};

// ListOps for a std::vector<std::unique_ptr<T>> member.
template <class T>
inline constexpr ListOps kListOpsOf = {
    [](const void* l) { return static_cast<const std::vector<std::unique_ptr<T>>*>(l)->size(); },
    [](const void* l, size_t i) -> const void* { return (*static_cast<const std::vector<std::unique_ptr<T>>*>(l))[i].get(); },
    [](void* l) -> void* { return static_cast<std::vector<std::unique_ptr<T>>*>(l)->emplace_back(std::make_unique<T>()).get(); },
    [](void* l) { static_cast<std::vector<std::unique_ptr<T>>*>(l)->clear(); },
};

// One member of a record, as the record's type description lists it.
struct Member {
  std::string_view name;
  MemberType type = MemberType::kOther;
  uint32_t offset = 0;
  // `key:"value"` pairs separated by one space, such as
  // `protobuf:"bytes,1,opt,name=name,proto3" json:"name,omitempty"`; may be empty.
  std::string_view annotation;
  const RecordType* element = nullptr;  // kMessageList: the element's type (required)
  const ListOps* list = nullptr;        // kMessageList: how to reach the list (required)
};

// How a schema field travels and which C++ member holds it.
enum class FieldKind : uint8_t {
  kString,       // length-delimited text
  kBytes,        // length-delimited bytes
  kInt32,        // varint, negative values sign-extended to 64 bits
  kMessageList,  // repeated length-delimited sub-records
};

// One schema field of a record, paired with the member that holds it.
struct FieldLayout {
  uint32_t number = 0;
  FieldKind kind = FieldKind::kBytes;
  bool check_utf8 = false;  // proto3 texts must be valid UTF-8
  uint32_t offset = 0;
  std::string_view name;  // the schema field's name
  const RecordType* element = nullptr;
  const ListOps* list = nullptr;
};

// A record type's description: its members as written, and the field table the
// codec works from. Encoding and decoding need nothing else (no registry).
struct RecordType {
  std::string_view name;  // the C++ record's name
  std::span<const Member> members;
  std::span<const FieldLayout> fields;  // ascending field numbers
  int32_t size_cache_offset = -1;       // -1: the record caches no size
  int32_t unknown_fields_offset = -1;   // -1: the record keeps no unknown fields
};

// The member at `offset` of `record` (an offset from a FieldLayout or a
// RecordType), as T, which must be the member's own type.
template <class T>
T& MemberAt(void* record, uint32_t offset) {
  return *reinterpret_cast<T*>(static_cast<char*>(record) + offset);
}
template <class T>
const T& MemberAt(const void* record, uint32_t offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(record) + offset);
}

// The field table derived from a member list, with room for one field per member.
template <size_t N>
struct FieldTable {
  std::array<FieldLayout, N> slots{};
  size_t count = 0;
  int32_t size_cache_offset = -1;
  int32_t unknown_fields_offset = -1;

  constexpr std::span<const FieldLayout> fields() const { return {slots.data(), count}; }
};

namespace internal {
// Called only where a type description breaks the record contract; being
// non-constexpr, it turns that into a compile error that points here.
void RecordContractBroken(const char* why);
}  // namespace internal

// Reads a record's members by the record contract:
//   1. the first member is the MessageState, at offset 0;
//   2. it carries `protogen:"open.v1"`, under which members are used directly;
//   3. `sizeCache` (int32) caches the size, `unknownFields` (bytes) keeps unknown
//      fields; a member of either name but another type has no such role;
//   4. a member with a "protobuf" annotation holds the field of that number;
//   5. every other member is passed over.
// Runs at compile time only: a broken contract fails the build.
template <size_t N>
consteval FieldTable<N> CompileFieldTable(const Member (&members)[N]) {
  FieldTable<N> t;
  const Member& first = members[0];
  if (first.type != MemberType::kMessageState || first.offset != 0) {
    internal::RecordContractBroken("the first member must be the MessageState at offset 0");
  }
  if (internal::LookupAnnotation(first.annotation, "protogen") != std::optional<std::string_view>("open.v1")) {
    internal::RecordContractBroken("the first member must carry protogen:\"open.v1\"");
  }
  for (size_t i = 1; i < N; ++i) {
    const Member& m = members[i];
    const auto tag = internal::LookupAnnotation(m.annotation, "protobuf");
    if (!tag) {
      if (m.name == "sizeCache" && m.type == MemberType::kInt32) t.size_cache_offset = static_cast<int32_t>(m.offset);
      if (m.name == "unknownFields" && m.type == MemberType::kBytes) {
        t.unknown_fields_offset = static_cast<int32_t>(m.offset);
      }
      continue;
    }
    const auto p = internal::ParseProtobufTag(*tag);
    if (!p) internal::RecordContractBroken("malformed \"protobuf\" annotation");
    FieldLayout f;
    f.number = p->number;
    f.offset = m.offset;
    f.name = p->name;
    f.check_utf8 = p->proto3;
    if (m.type == MemberType::kString && p->wire == "bytes" && !p->repeated) {
      f.kind = FieldKind::kString;
    } else if (m.type == MemberType::kBytes && p->wire == "bytes" && !p->repeated) {
      f.kind = FieldKind::kBytes;
      f.check_utf8 = false;
    } else if (m.type == MemberType::kInt32 && p->wire == "varint" && !p->repeated) {
      f.kind = FieldKind::kInt32;
    } else if (m.type == MemberType::kMessageList && p->wire == "bytes" && p->repeated) {
      f.kind = FieldKind::kMessageList;
      f.element = m.element;
      f.list = m.list;
      f.check_utf8 = false;
    } else {
      internal::RecordContractBroken("member type does not match its \"protobuf\" annotation");
    }
    // Keep the table in ascending field-number order.
    size_t at = t.count;
    while (at > 0 && t.slots[at - 1].number > f.number) {
      t.slots[at] = t.slots[at - 1];
      --at;
    }
    if (at > 0 && t.slots[at - 1].number == f.number) internal::RecordContractBroken("two members hold one field");
    t.slots[at] = f;
    ++t.count;
  }
  return t;
}

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_RECORD_TYPE_H_
