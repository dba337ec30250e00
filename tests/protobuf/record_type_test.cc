// Reading member annotations and deriving a record's field table from them.
#include "platform/protobuf/record_type.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/protobuf/message.h"

namespace vantrel::protobuf {
namespace {

// Keys match whole names only: "proto" does not find "protobuf", a key seen only inside a quoted
// value is not found, and an escaped quote in an earlier value does not end that value early.
TEST(Annotation, LooksUpKeysOfQuotedPairs) {
  constexpr std::string_view kTag = R"(protobuf:"bytes,1,opt,name=name,proto3" json:"name,omitempty")";
  const struct {
    std::string_view annotation;
    std::string_view key;
    // nullopt when the key is absent or its value is not a closed quoted string.
    std::optional<std::string_view> want;
  } kCases[] = {
      {kTag, "protobuf", "bytes,1,opt,name=name,proto3"},
      {kTag, "json", "name,omitempty"},
      {kTag, "proto", std::nullopt},
      {kTag, "name", std::nullopt},
      {R"(protogen:"open.v1")", "protogen", "open.v1"},
      {"", "protobuf", std::nullopt},
      {R"(protobuf:"unterminated)", "protobuf", std::nullopt},
      {R"(protobuf bytes)", "protobuf", std::nullopt},
      {R"(a:"x\"y" b:"z")", "b", "z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.annotation) + " / " + std::string(c.key));
    EXPECT_EQ(internal::LookupAnnotation(c.annotation, c.key), c.want);
  }
}

TEST(Annotation, ParsesTheProtobufValue) {
  const auto t = internal::ParseProtobufTag("bytes,3,rep,name=details,json=detailsList,proto3");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->wire, "bytes");
  EXPECT_EQ(t->number, 3u);
  EXPECT_TRUE(t->repeated);
  EXPECT_EQ(t->name, "details");
  EXPECT_TRUE(t->proto3);

  // 536870911 (2^29 - 1) is accepted; zero and 536870912 are refused below.
  const auto plain = internal::ParseProtobufTag("varint,536870911,opt,name=code");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->number, 536870911u);
  EXPECT_FALSE(plain->proto3);
  EXPECT_FALSE(plain->repeated);

  // Refused: a number that is zero, past the bound, followed by text or empty; an unknown
  // cardinality; no name=; and an empty wire type.
  for (const char* bad : {"bytes,0,opt,name=x", "bytes,536870912,opt,name=x", "bytes,1x,opt,name=x", "bytes,,opt,name=x",
                          "bytes,1,many,name=x", "bytes,1,opt", "bytes,1", ",1,opt,name=x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(internal::ParseProtobufTag(bad).has_value());
  }
}

// A record whose members exercise every rule of the contract.
struct Odd {
  MessageState state;
  std::string Text;
  int32_t Count = 0;
  std::string Blob;
  int64_t sizeCache = 0;      // wrong type: caches nothing
  std::string unknownFields;  // right type: keeps unknown fields
  std::string Note;           // no "protobuf" annotation: passed over
};

// Members are listed with field numbers 7, 2, 4, so the sorted table shows the compiler orders
// them itself.
constexpr Member kOddMembers[] = {
    {"state", MemberType::kMessageState, offsetof(Odd, state), R"(protogen:"open.v1")"},
    {"Text", MemberType::kString, offsetof(Odd, Text), R"(protobuf:"bytes,7,opt,name=text")"},
    {"Count", MemberType::kInt32, offsetof(Odd, Count), R"(protobuf:"varint,2,opt,name=count,proto3")"},
    {"Blob", MemberType::kBytes, offsetof(Odd, Blob), R"(protobuf:"bytes,4,opt,name=blob,proto3")"},
    {"sizeCache", MemberType::kOther, offsetof(Odd, sizeCache), ""},
    {"unknownFields", MemberType::kBytes, offsetof(Odd, unknownFields), ""},
    {"Note", MemberType::kString, offsetof(Odd, Note), R"(json:"note")"},
};
// Built at compile time, as constexpr requires.
constexpr auto kOddTable = CompileFieldTable(kOddMembers);

TEST(FieldTable, FollowsTheRecordContract) {
  const auto fields = kOddTable.fields();
  // Only Text, Count and Blob carry a protobuf key; state, the two bookkeeping members and Note
  // add no entries.
  ASSERT_EQ(fields.size(), 3u);
  // Ascending field numbers, whatever the member order.
  EXPECT_EQ(fields[0].number, 2u);
  EXPECT_EQ(fields[0].kind, FieldKind::kInt32);
  EXPECT_EQ(fields[0].offset, offsetof(Odd, Count));
  EXPECT_EQ(fields[1].number, 4u);
  EXPECT_EQ(fields[1].kind, FieldKind::kBytes);
  EXPECT_FALSE(fields[1].check_utf8);  // bytes are never checked
  EXPECT_EQ(fields[2].number, 7u);
  EXPECT_EQ(fields[2].kind, FieldKind::kString);
  EXPECT_FALSE(fields[2].check_utf8);  // no "proto3" in its annotation
  // The name comes from name= in the annotation, not from the member name Text.
  EXPECT_EQ(fields[2].name, "text");
  // -1 marks no size cache: sizeCache is declared kOther, so it is not taken.
  EXPECT_EQ(kOddTable.size_cache_offset, -1);
  // unknownFields is declared kBytes, so its offset is kept for unknown wire data.
  EXPECT_EQ(kOddTable.unknown_fields_offset, static_cast<int32_t>(offsetof(Odd, unknownFields)));
}

}  // namespace
}  // namespace vantrel::protobuf
