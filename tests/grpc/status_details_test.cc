/*
 * Checks DecodeStatusRecord, which turns protobuf wire bytes into a StatusRecord of code, message
 * and details, and StatusRecordText, which prints one. The helpers below build those bytes by
 * hand, so each test states exactly what the decoder meets: valid fields, unknown fields of each
 * wire type, and broken input that must yield no record at all.
 */
#include "platform/grpc/internal/status_details.h"

#include <gtest/gtest.h>

namespace vantrel::grpc::internal {
namespace {

// Base-128 varint: low seven bits first, with the top bit set on every byte but the last, so 300
// gives 0xAC 0x02.
std::string Varint(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
  out.push_back(static_cast<char>(v));
  return out;
}
// A field key is the field number shifted left by three, with the wire type in the low bits;
// Tag(2, 2) is the single byte 0x12.
std::string Tag(int field, int wire_type) { return Varint(static_cast<uint64_t>(field) << 3 | wire_type); }
std::string VarintField(int field, uint64_t v) { return Tag(field, 0) + Varint(v); }
// Length-delimited field: key, varint length, then the raw bytes, which may themselves be an
// encoded message.
std::string BytesField(int field, std::string_view bytes) { return Tag(field, 2) + Varint(bytes.size()) + std::string(bytes); }

TEST(StatusRecordTest, DecodesCodeMessageAndDetails) {
  // One detail holds a type URL and two binary bytes; the empty detail still counts as a detail
  // and prints as details:{}.
  const std::string bytes = VarintField(1, 9) + BytesField(2, "precondition") +
                            BytesField(3, BytesField(1, "type.googleapis.com/x.Y") + BytesField(2, std::string("\0\x01", 2))) +
                            BytesField(3, "");
  std::optional<StatusRecord> record = DecodeStatusRecord(bytes);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->code, 9);
  EXPECT_EQ(record->message, "precondition");
  ASSERT_EQ(record->details.size(), 2u);
  EXPECT_EQ(record->details[0].type_url, "type.googleapis.com/x.Y");
  EXPECT_EQ(record->details[0].value, std::string("\0\x01", 2));
  EXPECT_EQ(StatusRecordText(*record),
            "code:9 message:\"precondition\" details:{type_url:\"type.googleapis.com/x.Y\" value:\"\\x00\\x01\"} details:{}");
}

TEST(StatusRecordTest, SkipsUnknownFieldsOfEveryWireType) {
  // Numbers 7 to 11 use wire types 0, 1, 2 and 5 and a 3/4 group, each skipped by its own size
  // rule; field 2 sent as a varint is skipped as well, so the message stays empty.
  const std::string bytes = VarintField(7, 1) + Tag(8, 1) + std::string(8, 'a') + BytesField(9, "zz") + Tag(10, 5) +
                            std::string(4, 'b') + Tag(11, 3) + VarintField(1, 5) + Tag(11, 4) +
                            Tag(2, 0) + Varint(3) +  // a known number with another wire type
                            VarintField(1, 4294967295u);  // int32 keeps the low 32 bits
  std::optional<StatusRecord> record = DecodeStatusRecord(bytes);
  ASSERT_TRUE(record.has_value());
  // 4294967295 has all 32 low bits set, which read as int32 is -1.
  EXPECT_EQ(record->code, -1);
  EXPECT_EQ(record->message, "");
}

TEST(StatusRecordTest, RejectsMalformedBytes) {
  // The last case is eleven varint bytes, past the ten that any 64-bit value can need.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"cut-short varint", Tag(1, 0) + "\x80"},
      {"length past the end", Tag(2, 2) + Varint(5) + "ab"},
      {"field number zero", Tag(0, 0) + Varint(1)},
      {"wire type 6", Tag(1, 6)},
      {"end group closing nothing", Tag(4, 4)},
      {"group never closed", Tag(4, 3) + VarintField(1, 1)},
      {"group closed by another number", Tag(4, 3) + Tag(5, 4)},
      {"invalid UTF-8 in the message", BytesField(2, "\xff")},
      {"invalid UTF-8 in a type URL", BytesField(3, BytesField(1, "\xc0\x80"))},
      {"varint over ten bytes", Tag(1, 0) + std::string(10, '\xff') + "\x01"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeStatusRecord(c.bytes).has_value());
  }
}

}  // namespace
}  // namespace vantrel::grpc::internal
