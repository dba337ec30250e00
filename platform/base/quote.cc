/*
 * Decides, one character at a time, how Quote() writes a text. QuoteCharacterAt decodes the UTF-8
 * character at an offset and picks a named escape, no escape, or a hexadecimal escape. IsPrintable
 * answers from a table of unprintable code-point ranges. Quote() gathers QuoteEach()'s pieces into
 * one string.
 */
#include "platform/base/quote.h"

#include <algorithm>
#include <iterator>

#include "platform/base/utf8.h"

namespace vantrel {
namespace {

struct Range {
  char32_t lo, hi;
};

constexpr Range kUnprintable[] = {
#include "platform/base/internal/unprintable_ranges.inc"
};

}  // namespace

bool IsPrintable(char32_t cp) {
  // Visible ASCII, the common case, skips the search.
  if (cp >= 0x21 && cp <= 0x7E) return true;
  // First range whose upper end is not below cp.
  const auto it = std::lower_bound(std::begin(kUnprintable), std::end(kUnprintable), cp,
                                   [](const Range& r, char32_t c) { return r.hi < c; });
  // lower_bound needs the ranges sorted and disjoint. cp is unprintable only when the range found
  // starts at or below it.
  return it == std::end(kUnprintable) || cp < it->lo;
}

namespace internal {
namespace {

// Writes `prefix` and then the low `digits` hexadecimal digits of `value` into
// `c`'s escape.
void Escape(QuotedCharacter& c, std::string_view prefix, uint32_t value, int digits) {
  // The 10-byte buffer fits the longest escape: a two-byte prefix and eight digits.
  for (char p : prefix) c.escape[c.size++] = p;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    c.escape[c.size++] = "0123456789abcdef"[(value >> shift) & 0xf];
  }
}

}  // namespace

QuotedCharacter QuoteCharacterAt(std::string_view text, size_t at) {
  QuotedCharacter c{};
  const utf8::Rune r = utf8::DecodeAt(text, at);
  // An invalid or cut-off sequence escapes only its first byte, so the scan resumes one byte on.
  // The cast keeps bytes above 0x7F from sign-extending.
  if (r.width == 0) {
    c.width = 1;
    Escape(c, "\\x", static_cast<unsigned char>(text[at]), 2);
    return c;
  }
  c.width = r.width;
  const char32_t cp = r.code_point;
  char letter = '\0';
  switch (cp) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\a': letter = 'a'; break;
    case '\b': letter = 'b'; break;
    case '\f': letter = 'f'; break;
    case '\n': letter = 'n'; break;
    case '\r': letter = 'r'; break;
    case '\t': letter = 't'; break;
    case '\v': letter = 'v'; break;
    default: break;
  }
  if (letter != '\0') {
    c.escape[c.size++] = '\\';
    c.escape[c.size++] = letter;
  } else if (IsPrintable(cp)) {
    // printed as it stands
  } else if (cp < 0x20 || cp == 0x7F) {
    // A control with no letter of its own, such as 0x1B, becomes \x1b.
    Escape(c, "\\x", cp, 2);
  } else if (cp < 0x10000) {
    // Four digits cover every code point below 0x10000, and eight cover the rest, zero-padded.
    Escape(c, "\\u", cp, 4);
  } else {
    Escape(c, "\\U", cp, 8);
  }
  return c;
}

}  // namespace internal

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  QuoteEach(text, [&out](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace vantrel
