/*
 * Describes the Any and Status records' members by name, kind, byte offset and struct tag,
 * compiles each description at compile time into a field table, and binds both into the record
 * types that decoding and text rendering walk. The Status table points its details list at the Any
 * record type and at the list operations for AnyRecord, so nested details decode and render
 * through the same generic machinery. The two entry points only pair the generic decoder and the
 * renderer with kStatusRecordType.
 */
#include "platform/protobuf/status_record.h"

#include <cstddef>

#include "platform/protobuf/internal/wire.h"
#include "platform/protobuf/text_format.h"

namespace vantrel::protobuf {
namespace {

// Offsets come from offsetof, so the table follows AnyRecord's layout, and any member added to the
// struct needs an entry here as well.
constexpr Member kAnyMembers[] = {
    {"state", MemberType::kMessageState, offsetof(AnyRecord, state), R"(protogen:"open.v1")"},
    {"TypeUrl", MemberType::kString, offsetof(AnyRecord, TypeUrl),
     R"(protobuf:"bytes,1,opt,name=type_url,json=typeUrl,proto3" json:"type_url,omitempty")"},
    {"Value", MemberType::kBytes, offsetof(AnyRecord, Value),
     R"(protobuf:"bytes,2,opt,name=value,proto3" json:"value,omitempty")"},
    {"unknownFields", MemberType::kBytes, offsetof(AnyRecord, unknownFields), ""},
    {"sizeCache", MemberType::kInt32, offsetof(AnyRecord, sizeCache), ""},
};
constexpr auto kAnyFields = CompileFieldTable(kAnyMembers);

constexpr Member kStatusMembers[] = {
    {"state", MemberType::kMessageState, offsetof(StatusRecord, state), R"(protogen:"open.v1")"},
    {"Code", MemberType::kInt32, offsetof(StatusRecord, Code),
     R"(protobuf:"varint,1,opt,name=code,proto3" json:"code,omitempty")"},
    {"Message", MemberType::kString, offsetof(StatusRecord, Message),
     R"(protobuf:"bytes,2,opt,name=message,proto3" json:"message,omitempty")"},
    {"Details", MemberType::kMessageList, offsetof(StatusRecord, Details),
     R"(protobuf:"bytes,3,rep,name=details,proto3" json:"details,omitempty")", &kAnyRecordType,
     &kListOpsOf<AnyRecord>},
    {"unknownFields", MemberType::kBytes, offsetof(StatusRecord, unknownFields), ""},
    {"sizeCache", MemberType::kInt32, offsetof(StatusRecord, sizeCache), ""},
};
constexpr auto kStatusFields = CompileFieldTable(kStatusMembers);

}  // namespace

const RecordType kAnyRecordType = {"AnyRecord", kAnyMembers, kAnyFields.fields(), kAnyFields.size_cache_offset,
                                   kAnyFields.unknown_fields_offset};
const RecordType kStatusRecordType = {"StatusRecord", kStatusMembers, kStatusFields.fields(),
                                      kStatusFields.size_cache_offset, kStatusFields.unknown_fields_offset};

Status DecodeStatusRecord(std::string_view in, StatusRecord& out) {
  // The wire decoder reports its own error type, which ToStatus turns into a Status.
  return internal::ToStatus(internal::DecodeRecord(in, &out, kStatusRecordType));
}

std::string StatusRecordText(const StatusRecord& record) { return TextString(&record, kStatusRecordType); }

}  // namespace vantrel::protobuf
