// The status record of gRPC's error model, decoded and rendered without a registry.
#include "platform/protobuf/status_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

using namespace std::string_literals;
namespace wire = testing::wire;

TEST(StatusRecord, DecodesCodeMessageAndDetails) {
  // The detail's value holds a nested message, kept and rendered as raw bytes rather than decoded.
  const std::string any1 = wire::Message({wire::Len(1, "type.googleapis.com/google.rpc.RetryInfo"),
                                          wire::Len(2, wire::Len(1, wire::VarintField(1, 3)))});
  // Value is bytes, so non-UTF-8 is accepted; field 7 is unknown to the detail and kept in its own
  // unknownFields.
  const std::string any2 = wire::Message({wire::Len(2, "\xff\xfe"s), wire::VarintField(7, 1)});
  StatusRecord r{};
  // The fixed32 field 9 sits between the two details and is set aside as unknown.
  ASSERT_TRUE(DecodeStatusRecord(wire::Message({wire::VarintField(1, 5), wire::Len(2, "gone"), wire::Len(3, any1),
                                                wire::Fixed32Field(9, 1), wire::Len(3, any2)}),
                                 r)
                  .ok());
  EXPECT_EQ(r.Code, 5);
  EXPECT_EQ(r.Message, "gone");
  ASSERT_EQ(r.Details.size(), 2u);
  EXPECT_EQ(r.Details[0]->TypeUrl, "type.googleapis.com/google.rpc.RetryInfo");
  EXPECT_EQ(r.Details[1]->Value, "\xff\xfe"s);
  EXPECT_EQ(r.Details[1]->unknownFields, wire::VarintField(7, 1));
  EXPECT_EQ(r.unknownFields, wire::Fixed32Field(9, 1));
  // Unknown field 9 renders after all known fields, as 8 hex digits, though it came earlier on the
  // wire.
  EXPECT_EQ(StatusRecordText(r),
            R"(code:5 message:"gone" details:{type_url:"type.googleapis.com/google.rpc.RetryInfo" )"
            R"(value:"\n\x02\x08\x03"} details:{value:"\xff\xfe" 7:1} 9:0x00000001)");
}

TEST(StatusRecord, NegativeCodesAndFaults) {
  StatusRecord neg{};
  // The all-ones varint keeps its low 32 bits, which read as -1; fields left empty are not
  // rendered.
  ASSERT_TRUE(DecodeStatusRecord(wire::VarintField(1, UINT64_MAX), neg).ok());
  EXPECT_EQ(neg.Code, -1);
  EXPECT_EQ(StatusRecordText(neg), "code:-1");

  const struct {
    const char* name;
    std::string in;
    const char* want;
  } kCases[] = {
      {"message not UTF-8", wire::Len(2, "\xc3"), "string field contains invalid UTF-8"},
      {"type URL not UTF-8", wire::Len(3, wire::Len(1, "\xff")), "string field contains invalid UTF-8"},
      {"detail cut short", wire::Len(3, "\x0a\x09" "abc"), "proto: cannot parse invalid wire-format data"},
      {"record cut short", "\x08", "proto: cannot parse invalid wire-format data"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusRecord r{};
    // Both UTF-8 faults give one message, whether in the record or inside a detail.
    EXPECT_EQ(DecodeStatusRecord(c.in, r).ToString(), c.want);
  }
}

}  // namespace
}  // namespace vantrel::protobuf
