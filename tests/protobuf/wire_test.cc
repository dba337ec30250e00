// The generic codec over field tables: integers, bytes, repeated sub-records and
// the bounds it keeps on hostile input.
#include "platform/protobuf/internal/wire.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/protobuf/message.h"
#include "platform/protobuf/record_type.h"
#include "platform/protobuf/status_record.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

using namespace std::string_literals;
using internal::WireError;
namespace wire = testing::wire;

// SizeRecord runs before EncodeRecord here and before every encode below; it fills the sizeCache
// values that RepeatedSubRecordsRoundTrip checks.
std::string Encode(const StatusRecord& b) {
  internal::SizeRecord(&b, kStatusRecordType);
  std::string out;
  EXPECT_EQ(internal::EncodeRecord(&b, kStatusRecordType, out), WireError::kOk);
  return out;
}

// 128 is the first value needing two bytes; UINT64_MAX needs ten, the last holding only the top
// bit. VarintSize must agree with the appended length.
TEST(Wire, VarintSizesAndForms) {
  const struct {
    uint64_t v;
    std::string want;
  } kCases[] = {
      {0, "\x00"s},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {UINT64_MAX, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.v);
    std::string out;
    internal::AppendVarint(out, c.v);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(internal::VarintSize(c.v), c.want.size());
  }
}

// Fixed fields come back as little-endian scalars; for a group, payload excludes the end tag while
// raw includes it; for a length field, raw is the length prefix plus payload. Neither raw form
// includes the field's own tag.
TEST(Wire, ReaderGivesValuesAndRawBytes) {
  const std::string in = wire::Message({wire::Fixed32Field(5, 0x01020304), wire::Fixed64Field(6, 0x1122334455667788),
                                        wire::Group(7, {wire::Len(1, "in")}), wire::Len(8, "pay")});
  internal::WireReader r(in);
  internal::WireField f;
  ASSERT_EQ(r.Next(f), WireError::kOk);
  EXPECT_EQ(f.type, internal::WireType::kFixed32);
  EXPECT_EQ(f.scalar, 0x01020304u);
  ASSERT_EQ(r.Next(f), WireError::kOk);
  EXPECT_EQ(f.scalar, 0x1122334455667788u);
  ASSERT_EQ(r.Next(f), WireError::kOk);
  EXPECT_EQ(f.type, internal::WireType::kStartGroup);
  EXPECT_EQ(f.payload, wire::Len(1, "in"));
  EXPECT_EQ(f.raw, wire::Len(1, "in") + wire::Tag(7, 4));
  ASSERT_EQ(r.Next(f), WireError::kOk);
  EXPECT_EQ(f.number, 8u);
  EXPECT_EQ(f.payload, "pay");
  EXPECT_EQ(f.raw, "\x03pay");
  EXPECT_TRUE(r.done());
}

// Zero encodes to nothing; negative values are sign-extended to 64 bits, so -1 and INT32_MIN take
// ten-byte varints.
TEST(Wire, Int32TravelsAsSignExtendedVarint) {
  const struct {
    int32_t v;
    std::string want;
  } kCases[] = {
      {0, ""},
      {5, wire::VarintField(1, 5)},
      {-1, wire::VarintField(1, UINT64_MAX)},  // ten bytes
      {INT32_MIN, wire::VarintField(1, static_cast<uint64_t>(int64_t{INT32_MIN}))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.v);
    StatusRecord b{};
    b.Code = c.v;
    EXPECT_EQ(Encode(b), c.want);
    StatusRecord back{};
    // Decoding takes back the same value from the ten-byte form.
    ASSERT_EQ(internal::DecodeRecord(c.want, &back, kStatusRecordType), WireError::kOk);
    EXPECT_EQ(back.Code, c.v);
  }
  // A 64-bit value keeps its low 32 bits, as int32 fields are read everywhere.
  StatusRecord b{};
  ASSERT_EQ(internal::DecodeRecord(wire::VarintField(1, 0x100000007), &b, kStatusRecordType), WireError::kOk);
  // 0x100000007 cut to 32 bits is 7.
  EXPECT_EQ(b.Code, 7);
}

// Field 4 is a fixed32 placed between the two details; Code, Message and Details are fields 1, 2
// and 3.
TEST(Wire, RepeatedSubRecordsRoundTrip) {
  const std::string item1 = wire::Message({wire::Len(1, "type.example/a"), wire::Len(2, "\xff\x00"s)});
  const std::string item2 = wire::Message({wire::Len(2, "v"), wire::VarintField(9, 1)});
  const std::string in = wire::Message({wire::VarintField(1, 5), wire::Len(2, "not found"), wire::Len(3, item1),
                                        wire::Fixed32Field(4, 1), wire::Len(3, item2)});
  StatusRecord b{};
  ASSERT_EQ(internal::DecodeRecord(in, &b, kStatusRecordType), WireError::kOk);
  EXPECT_EQ(b.Code, 5);
  EXPECT_EQ(b.Message, "not found");
  ASSERT_EQ(b.Details.size(), 2u);
  EXPECT_EQ(b.Details[0]->TypeUrl, "type.example/a");
  EXPECT_EQ(b.Details[0]->Value, "\xff\x00"s);  // bytes are not checked as UTF-8
  EXPECT_EQ(b.Details[1]->Value, "v");
  EXPECT_EQ(b.Details[1]->unknownFields, wire::VarintField(9, 1));
  EXPECT_EQ(b.unknownFields, wire::Fixed32Field(4, 1));

  // Known fields first in number order, then the kept bytes.
  EXPECT_EQ(Encode(b), wire::Message({wire::VarintField(1, 5), wire::Len(2, "not found"), wire::Len(3, item1),
                                      wire::Len(3, item2), wire::Fixed32Field(4, 1)}));
  // The cached size equals the input length because encoding gives the same bytes reordered; each
  // detail caches its own size too.
  EXPECT_EQ(b.sizeCache, static_cast<int32_t>(in.size()));
  EXPECT_EQ(b.Details[0]->sizeCache, static_cast<int32_t>(item1.size()));
}

// An error at any depth is returned as the error of the whole decode.
TEST(Wire, FaultsInsideSubRecordsFailTheWhole) {
  const struct {
    const char* name;
    std::string in;
    WireError want;
  } kCases[] = {
      {"malformed sub-record", wire::Len(3, "\x0a\x05" "ab"), WireError::kMalformed},
      {"invalid UTF-8 in a sub-record text", wire::Len(3, wire::Len(1, "\xc0\xaf")), WireError::kInvalidUtf8},
      {"invalid UTF-8 in the outer text", wire::Len(2, "\xff"), WireError::kInvalidUtf8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusRecord b{};
    EXPECT_EQ(internal::DecodeRecord(c.in, &b, kStatusRecordType), c.want);
  }
}

// The type URL bytes are not valid UTF-8; SizeRecord still runs, and the fault surfaces only from
// EncodeRecord.
TEST(Wire, EncodingRefusesInvalidUtf8InSubRecords) {
  StatusRecord b{};
  b.Details.push_back(std::make_unique<AnyRecord>());
  b.Details[0]->TypeUrl = "\xed\xa0\x80";
  internal::SizeRecord(&b, kStatusRecordType);
  std::string out;
  EXPECT_EQ(internal::EncodeRecord(&b, kStatusRecordType, out), WireError::kInvalidUtf8);
}

// A record type that holds itself, to reach the nesting bound.
struct Node {
  MessageState state;
  std::vector<std::unique_ptr<Node>> Children;
};
// Declared ahead so the Children member entry can point back at the type being defined.
extern const RecordType kNodeType;
constexpr Member kNodeMembers[] = {
    {"state", MemberType::kMessageState, offsetof(Node, state), R"(protogen:"open.v1")"},
    {"Children", MemberType::kMessageList, offsetof(Node, Children), R"(protobuf:"bytes,1,rep,name=children")",
     &kNodeType, &kListOpsOf<Node>},
};
// The table is computed at compile time and its parts fill kNodeType.
constexpr auto kNodeTable = CompileFieldTable(kNodeMembers);
constexpr RecordType kNodeType = {"Node", kNodeMembers, kNodeTable.fields(), kNodeTable.size_cache_offset,
                                  kNodeTable.unknown_fields_offset};

// Each pass wraps the previous bytes as field 1, so depth d gives d nested Children; depth 1 is
// one empty child.
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s = wire::Len(1, s);
  return s;
}

// 100 levels decode and 102 are refused as malformed; the bound lies between.
TEST(Wire, NestingIsBoundedAgainstHostileInput) {
  Node ok{};
  EXPECT_EQ(internal::DecodeRecord(Nested(100), &ok, kNodeType), WireError::kOk);
  Node deep{};
  EXPECT_EQ(internal::DecodeRecord(Nested(102), &deep, kNodeType), WireError::kMalformed);
}

TEST(Wire, DeeplyNestedUnknownGroupsNeedNoRecursion) {
  // 200000 nested groups: skipped with a heap stack, kept whole, sized and
  // encoded back as the bytes they are.
  std::string in;
  // Field 5 is unknown to StatusRecord, so the whole run is one unknown group.
  for (int i = 0; i < 200000; ++i) in += wire::Tag(5, 3);
  for (int i = 0; i < 200000; ++i) in += wire::Tag(5, 4);
  StatusRecord b{};
  ASSERT_EQ(internal::DecodeRecord(in, &b, kStatusRecordType), WireError::kOk);
  // == instead of EXPECT_EQ keeps a failure from printing 400000 bytes.
  EXPECT_TRUE(b.unknownFields == in);
  EXPECT_EQ(internal::SizeRecord(&b, kStatusRecordType), in.size());
  EXPECT_TRUE(Encode(b) == in);
  StatusRecord bad{};
  // Dropping the last end tag leaves one group open, which is malformed.
  EXPECT_EQ(internal::DecodeRecord(in.substr(0, in.size() - 1), &bad, kStatusRecordType), WireError::kMalformed);
}

}  // namespace
}  // namespace vantrel::protobuf
