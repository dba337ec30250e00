#include "platform/base/quote.h"

#include <algorithm>
#include <iterator>

#include "platform/base/hex.h"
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
  if (cp >= 0x21 && cp <= 0x7E) return true;
  // First range whose upper end is not below cp.
  const auto it = std::lower_bound(std::begin(kUnprintable), std::end(kUnprintable), cp,
                                   [](const Range& r, char32_t c) { return r.hi < c; });
  return it == std::end(kUnprintable) || cp < it->lo;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const utf8::Rune r = utf8::DecodeAt(text, i);
    if (r.width == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    i += r.width;
    const char32_t c = r.code_point;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(c)) {
      out.append(text.substr(i - r.width, r.width));
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out += "\\U";
      AppendHex(out, c, 8);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vantrel
