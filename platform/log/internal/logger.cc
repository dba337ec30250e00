#include "platform/log/internal/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/base/format.h"
#include "platform/log/internal/stamp.h"

namespace vantrel::log::internal {

void Logger::Printf(std::string_view format, std::initializer_list<std::string_view> args) {
  const std::time_t now = clock_();
  Emit(now, format, args);
}

void Logger::Fatalf(std::string_view format, std::initializer_list<std::string_view> args) {
  Emit(clock_(), format, args);
  _exit(1);
}

void Logger::Emit(std::time_t now, std::string_view format, std::initializer_list<std::string_view> args) {
  char stamp[kMaxStampSize];
  const std::string_view stamp_text(stamp, FormatStamp(stamp, now));
  // The line is assembled outside the lock; only the write is serialised.
  std::string line;
  try {
    size_t size = stamp_text.size() + format.size() + 1;
    for (std::string_view arg : args) size += arg.size();
    line.reserve(size);
    line += stamp_text;
    FormatEach(format, args, [&line](std::string_view piece) { line += piece; });
    if (line.size() == stamp_text.size() || line.back() != '\n') line += '\n';
  } catch (const std::bad_alloc&) {
    // No memory for the whole line: it is gathered under the lock instead.
    line = std::string();
    EmitPieces(stamp_text, format, args);
    return;
  }
  MutexLock lock(mu_);
  output_(line);
}

void Logger::EmitPieces(std::string_view stamp, std::string_view format, std::initializer_list<std::string_view> args) {
  MutexLock lock(mu_);
  // The pieces fill the logger's buffer, which goes to the output whenever it
  // is full and once at the end. The lambda runs only here, under the lock.
  char* const buffer = spill_;
  size_t used = 0;
  char last = '\0';
  auto piece = [this, buffer, &used, &last](std::string_view text) {
    if (text.empty()) return;
    last = text.back();
    while (!text.empty()) {
      if (used == kSpillSize) {
        output_(std::string_view(buffer, used));
        used = 0;
      }
      const size_t n = std::min(text.size(), kSpillSize - used);
      std::memcpy(buffer + used, text.data(), n);
      used += n;
      text.remove_prefix(n);
    }
  };
  piece(stamp);
  FormatEach(format, args, piece);  // allocates nothing
  if (last != '\n') piece("\n");    // the stamp ends with a space: an empty text gets its newline
  output_(std::string_view(buffer, used));
}

}  // namespace vantrel::log::internal
