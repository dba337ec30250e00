/*
 * Tests Quote, which wraps text in double quotes and escapes quote, backslash, named controls,
 * other controls, unprintable code points and invalid UTF-8, and tests IsPrintable at the edges of
 * its table.
 */
#include "platform/base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(Quote, EscapesWhatCannotBePrinted) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string in;
    const char* want;
  } kCases[] = {
      {"plain", "50051", R"("50051")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", "\x01\x1b\x7f"s, R"("\x01\x1b\x7f")"},
      {"zero byte", "a\0b"s, R"("a\x00b")"},
      {"space stays", "a b", R"("a b")"},
      {"printable non-ASCII stays", "h\xC3\xA9llo \xE2\x82\xAC", "\"h\xC3\xA9llo \xE2\x82\xAC\""},
      {"no-break space", "\xC2\xA0", R"("\u00a0")"},
      {"line separator", "\xE2\x80\xA8", R"("\u2028")"},
      {"private use plane", "\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"invalid bytes", "\xFF\xC3", R"("\xff\xc3")"},
      {"surrogate bytes", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Quote, PrintableTableEdges) {
  EXPECT_TRUE(IsPrintable(U' '));
  EXPECT_TRUE(IsPrintable(U'~'));
  // The highest code point is not printable.
  EXPECT_FALSE(IsPrintable(0x10FFFF));
  EXPECT_TRUE(IsPrintable(0x1F600));  // an emoji
  EXPECT_FALSE(IsPrintable(0x200B));  // zero width space, a format character
}

}  // namespace
}  // namespace vantrel
