/*
 * Converts between numbers and hexadecimal digits: AppendHex looks each digit up in a two-case
 * table, and HexValue maps one byte back to its value.
 */
#include "platform/base/hex.h"

namespace vantrel {
namespace {

// The lower-case digits, then the upper-case ones.
constexpr char kHexDigits[] = "0123456789abcdef0123456789ABCDEF";

}  // namespace

void AppendHex(std::string& out, uint64_t value, int digits, HexCase letters) {
  // Skipping the first 16 entries lands on the upper-case half.
  const char* table = letters == HexCase::kUpper ? kHexDigits + 16 : kHexDigits;
  // For 0x1f with 2 digits, the shifts are 4 and 0, giving '1' then 'f'.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(table[(value >> shift) & 0xF]);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vantrel
