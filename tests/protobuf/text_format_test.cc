// The text format's quoting, and kept bytes that do not parse. (Integers and
// sub-records: status_record_test.cc.)
#include "platform/protobuf/text_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/protobuf/status_record.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

using namespace std::string_literals;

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
  AnyRecord a{};
  a.TypeUrl = "t";
  a.unknownFields = testing::wire::VarintField(4, 1) + "\x0a\x05" "ab";
  EXPECT_EQ(TextString(&a, kAnyRecordType), R"(type_url:"t" 4:1)");
}

}  // namespace
}  // namespace vantrel::protobuf
