#include "platform/log/internal/stamp.h"

#include <cerrno>
#include <string_view>

namespace vantrel::log::internal {
namespace {

// Writes into a fixed buffer that the widest stamp fits (a year of eleven
// characters at most, from an int).
class StampWriter {
 public:
  explicit StampWriter(char (&out)[kMaxStampSize]) : out_(out) {}

  void Put(char c) { out_[size_++] = c; }
  void Put(std::string_view s) {
    for (char c : s) Put(c);
  }
  // `value` in decimal, zero-filled to `width` digits; a minus sign before a
  // negative value (years before 1 CE).
  void Number(long long value, int width) {
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    if (value < 0) Put('-');
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    for (int i = n; i < width; ++i) Put('0');
    while (n > 0) Put(digits[--n]);
  }
  size_t size() const { return size_; }

 private:
  char (&out_)[kMaxStampSize];
  size_t size_ = 0;
};

}  // namespace

size_t FormatStamp(char (&out)[kMaxStampSize], std::time_t when) {
  StampWriter w(out);
  std::tm local;
  if (localtime_r(&when, &local) == nullptr) {
    w.Put("0000/00/00 00:00:00 ");
    return w.size();
  }
  w.Number(local.tm_year + 1900LL, 4);
  w.Put('/');
  w.Number(local.tm_mon + 1, 2);
  w.Put('/');
  w.Number(local.tm_mday, 2);
  w.Put(' ');
  w.Number(local.tm_hour, 2);
  w.Put(':');
  w.Number(local.tm_min, 2);
  w.Put(':');
  w.Number(local.tm_sec, 2);
  w.Put(' ');
  return w.size();
}

bool LoadTimeZone() {
  errno = 0;
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local;
  (void)localtime_r(&now, &local);
  return errno != ENOMEM;
}

void AppendStamp(std::string& out, std::time_t when) {
  char stamp[kMaxStampSize];
  out.append(stamp, FormatStamp(stamp, when));
}

}  // namespace vantrel::log::internal
