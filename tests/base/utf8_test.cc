/*
 * Checks the UTF-8 validator against a table of well-formed and ill-formed byte sequences, each
 * named for the rule it probes, and checks the decoder's code point and width at chosen offsets.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(Utf8, FollowsRfc3629) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } kCases[] = {
      {"empty", "", true},
      {"ascii with a zero byte", "a\0b"s, true},
      {"two-byte", "\xC3\xA9", true},
      {"three-byte", "\xE2\x82\xAC", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"0xFF", "\xFF", false},
  };
  for (const auto& c : kCases) {
    // The trace puts the row's name into any failure, since every row runs through the same loop
    // body.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::IsValid(c.text), c.valid);
  }
}

TEST(Utf8, DecodesCodePointAndWidth) {
  const std::string s = "a\xE2\x82\xAC";
  EXPECT_EQ(utf8::DecodeAt(s, 0).code_point, U'a');
  const utf8::Rune euro = utf8::DecodeAt(s, 1);
  EXPECT_EQ(euro.code_point, U'\u20AC');
  EXPECT_EQ(euro.width, 3u);
  // Offset 2 falls inside the three-byte sequence that starts at offset 1, so no character begins
  // there and the width is 0.
  EXPECT_EQ(utf8::DecodeAt(s, 2).width, 0u);
}

}  // namespace
}  // namespace vantrel
