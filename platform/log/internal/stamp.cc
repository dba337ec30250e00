#include "platform/log/internal/stamp.h"

namespace vantrel::log::internal {
namespace {

// `value` in decimal, zero-filled to `width` digits; a minus sign before a
// negative value (years before 1 CE).
void AppendNumber(std::string& out, long long value, int width) {
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  if (value < 0) out.push_back('-');
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void AppendStamp(std::string& out, std::time_t when) {
  std::tm local;
  if (localtime_r(&when, &local) == nullptr) {
    out += "0000/00/00 00:00:00 ";
    return;
  }
  AppendNumber(out, local.tm_year + 1900LL, 4);
  out.push_back('/');
  AppendNumber(out, local.tm_mon + 1, 2);
  out.push_back('/');
  AppendNumber(out, local.tm_mday, 2);
  out.push_back(' ');
  AppendNumber(out, local.tm_hour, 2);
  out.push_back(':');
  AppendNumber(out, local.tm_min, 2);
  out.push_back(':');
  AppendNumber(out, local.tm_sec, 2);
  out.push_back(' ');
}

}  // namespace vantrel::log::internal
