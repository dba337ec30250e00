// UTF-8 as RFC 3629 defines it: no surrogates, no overlong forms, nothing above U+10FFFF.
#ifndef VANTREL_PLATFORM_BASE_UTF8_H_
#define VANTREL_PLATFORM_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel::utf8 {

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
// A zero byte is an ordinary (valid) character.
bool IsValid(std::string_view text);

struct Rune {
  char32_t code_point;  // meaningless when size_t width is 0
  size_t width;         // bytes taken; 0 when the bytes at the position are not valid UTF-8
};

// Decodes the character that starts at text[pos]; pos < text.size().
Rune DecodeAt(std::string_view text, size_t pos);

}  // namespace vantrel::utf8

#endif  // VANTREL_PLATFORM_BASE_UTF8_H_
