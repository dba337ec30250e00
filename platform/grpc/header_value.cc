/*
 * Converts gRPC header values to and from text. It encodes the time left as a count plus a unit
 * letter, parses signed 32-bit decimals, and percent-decodes text or finds its first malformed
 * escape.
 */
#include "platform/grpc/internal/header_value.h"

#include "platform/base/format.h"
#include "platform/base/hex.h"

namespace vantrel::grpc::internal {

std::string EncodeTimeout(std::chrono::nanoseconds left) {
  constexpr int64_t kMaxCount = 99999999;
  static constexpr struct {
    int64_t nanos;
    char letter;
  } kUnits[] = {
      {1, 'n'}, {1000, 'u'}, {1000000, 'm'}, {1000000000, 'S'}, {60000000000, 'M'}, {3600000000000, 'H'},
  };
  // A zero or negative time left still encodes as 1 ns.
  const int64_t t = left.count() > 0 ? left.count() : 1;
  for (const auto& unit : kUnits) {
    // Rounds up in each unit, finest first, and the first count of at most eight digits wins. For
    // example, 1.5 s overflows nanoseconds and gives "1500000u".
    const int64_t count = t / unit.nanos + (t % unit.nanos != 0 ? 1 : 0);
    if (count <= kMaxCount || unit.letter == 'H') return std::to_string(count) + unit.letter;
  }
  return {};  // not reached: hours always fit
}

Result<int32_t> ParseInt32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Status::Plain(Format("parsing %q: invalid syntax", {text}));
  int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Status::Plain(Format("parsing %q: invalid syntax", {text}));
    if (!overflow) {
      value = value * 10 + (c - '0');
      // Accumulates in int64 and stops at INT32_MAX+1, so "-2147483648" still parses; later digits
      // are still checked for syntax.
      if (value > int64_t{INT32_MAX} + 1) overflow = true;
    }
  }
  if (negative) value = -value;
  if (overflow || value > INT32_MAX || value < INT32_MIN) {
    return Status::Plain(Format("parsing %q: value out of range", {text}));
  }
  return static_cast<int32_t>(value);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after '%'; a malformed one is copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high << 4 | low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view FirstBadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      i += 2;
      continue;
    }
    // Returns up to three characters from the bad '%', e.g. "%zz" for "a%zz"; an empty view means
    // every escape is valid.
    return text.substr(i, 3);
  }
  return {};
}

}  // namespace vantrel::grpc::internal
