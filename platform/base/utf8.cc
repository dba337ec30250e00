#include "platform/base/utf8.h"

namespace vantrel::utf8 {

Rune DecodeAt(std::string_view text, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  // The lead byte fixes the length and the allowed range of the second byte
  // (RFC 3629, section 4), which rules out overlong forms and surrogates.
  size_t width;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (left < width) return {0, 0};
  if (s[1] < lo || s[1] > hi) return {0, 0};
  cp = (cp << 6) | (s[1] & 0x3F);
  for (size_t i = 2; i < width; ++i) {
    if ((s[i] & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return {cp, width};
}

bool IsValid(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII dominates every text here; skip it a byte at a time.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = DecodeAt(text, i);
    if (r.width == 0) return false;
    i += r.width;
  }
  return true;
}

}  // namespace vantrel::utf8
