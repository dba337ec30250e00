/*
 * Tests AppendHex, which appends exactly the asked number of hex digits in the chosen case, and
 * HexValue, which maps a hex digit of either case to its value and any other byte to -1.
 */
#include "platform/base/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

// Only the low-order digits are written: 0x12345 with 2 digits gives 45, and 0 digits writes
// nothing at all.
TEST(AppendHexTest, WritesExactlyTheAskedDigits) {
  const struct {
    const char* name;
    uint64_t value;
    int digits;
    HexCase letters;
    const char* want;
  } kCases[] = {
      {"a byte", 0xab, 2, HexCase::kLower, "ab"},
      {"a byte, upper case", 0xab, 2, HexCase::kUpper, "AB"},
      {"leading zeros kept", 0x1f, 4, HexCase::kLower, "001f"},
      {"zero", 0, 2, HexCase::kLower, "00"},
      {"higher digits dropped", 0x12345, 2, HexCase::kLower, "45"},
      {"every digit", 0x0123456789abcdef, 16, HexCase::kLower, "0123456789abcdef"},
      {"every digit, upper case", 0x0123456789abcdef, 16, HexCase::kUpper, "0123456789ABCDEF"},
      {"no digits", 0xff, 0, HexCase::kLower, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    AppendHex(out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, std::string("x") + c.want) << "appends behind what is there";
  }
}

TEST(HexValueTest, ReadsDigitsOfEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  const std::string upper = "ABCDEF";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(HexValue(digits[i]), i) << digits[i];
  for (int i = 0; i < 6; ++i) EXPECT_EQ(HexValue(upper[i]), 10 + i) << upper[i];
  // The neighbours of each range, and bytes outside ASCII.
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xff'}) {
    // Casting through unsigned char prints '\x80' and '\xff' as 128 and 255 rather than as
    // negative numbers where char is signed.
    EXPECT_EQ(HexValue(c), -1) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
}

}  // namespace
}  // namespace vantrel
