// Hexadecimal digits both ways, for the escapes of quoted text, text-format
// output and URLs.
#ifndef VANTREL_PLATFORM_BASE_HEX_H_
#define VANTREL_PLATFORM_BASE_HEX_H_

#include <cstdint>
#include <string>

namespace vantrel {

enum class HexCase { kLower, kUpper };

// Appends the low `digits` hexadecimal digits of `value`, most significant
// first, zeros included: AppendHex(out, 0x1f, 4) appends "001f".
void AppendHex(std::string& out, uint64_t value, int digits, HexCase letters = HexCase::kLower);

// The value of one hexadecimal digit, either case; -1 for any other byte.
int HexValue(char c);

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_HEX_H_
