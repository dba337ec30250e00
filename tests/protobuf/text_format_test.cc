// The text format over any record type: integers, sub-records, quoting.
#include "platform/protobuf/text_format.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/protobuf/record_type.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

using namespace std::string_literals;

struct Detail {
  MessageState state;
  std::string TypeUrl;
  std::string Value;
  std::string unknownFields;
};
constexpr Member kDetailMembers[] = {
    {"state", MemberType::kMessageState, offsetof(Detail, state), R"(protogen:"open.v1")"},
    {"TypeUrl", MemberType::kString, offsetof(Detail, TypeUrl), R"(protobuf:"bytes,1,opt,name=type_url,proto3")"},
    {"Value", MemberType::kBytes, offsetof(Detail, Value), R"(protobuf:"bytes,2,opt,name=value,proto3")"},
    {"unknownFields", MemberType::kBytes, offsetof(Detail, unknownFields), ""},
};
constexpr auto kDetailTable = CompileFieldTable(kDetailMembers);
constexpr RecordType kDetailType = {"Detail", kDetailMembers, kDetailTable.fields(), -1,
                                    kDetailTable.unknown_fields_offset};

struct Report {
  MessageState state;
  int32_t Code = 0;
  std::string Text;
  std::vector<std::unique_ptr<Detail>> Details;
};
constexpr Member kReportMembers[] = {
    {"state", MemberType::kMessageState, offsetof(Report, state), R"(protogen:"open.v1")"},
    {"Code", MemberType::kInt32, offsetof(Report, Code), R"(protobuf:"varint,1,opt,name=code,proto3")"},
    {"Text", MemberType::kString, offsetof(Report, Text), R"(protobuf:"bytes,2,opt,name=message,proto3")"},
    {"Details", MemberType::kMessageList, offsetof(Report, Details), R"(protobuf:"bytes,3,rep,name=details,proto3")",
     &kDetailType, &kListOpsOf<Detail>},
};
constexpr auto kReportTable = CompileFieldTable(kReportMembers);
constexpr RecordType kReportType = {"Report", kReportMembers, kReportTable.fields(), -1, -1};

TEST(TextFormat, RendersIntegersAndSubRecords) {
  Report r{};
  EXPECT_EQ(TextString(&r, kReportType), "");
  r.Code = -5;
  r.Text = "not found";
  r.Details.push_back(std::make_unique<Detail>());
  r.Details[0]->TypeUrl = "type.example/x";
  r.Details[0]->Value = "\x08\x01";
  r.Details.push_back(std::make_unique<Detail>());  // empty: {}
  r.Details[1]->unknownFields = testing::wire::VarintField(9, 3);
  EXPECT_EQ(TextString(&r, kReportType),
            R"(code:-5 message:"not found" details:{type_url:"type.example/x" value:"\x08\x01"} details:{9:3})");
}

TEST(TextFormat, QuotesAsReadersExpect) {
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t\v\f\a\b", R"("\n\r\t\x0b\x0c\x07\x08")"},
      {"\0"s, R"("\x00")"},
      {"1\x7f" "2", R"("1\x7f2")"},
      {"\xc2\x80\xc2\x9f", "\"\xc2\x80\xc2\x9f\""},  // C1 controls are valid UTF-8: unchanged
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"'?", R"("'?")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TextQuote(c.in), c.want);
  }
}

TEST(TextFormat, StopsAtKeptBytesThatDoNotParse) {
  Detail d{};
  d.TypeUrl = "t";
  d.unknownFields = testing::wire::VarintField(4, 1) + "\x0a\x05" "ab";
  EXPECT_EQ(TextString(&d, kDetailType), R"(type_url:"t" 4:1)");
}

}  // namespace
}  // namespace vantrel::protobuf
