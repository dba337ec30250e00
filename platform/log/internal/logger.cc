#include "platform/log/internal/logger.h"

#include <unistd.h>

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
  } catch (const std::bad_alloc&) {
    // No memory for the whole line: it goes out piece by piece, still whole
    // and unmixed under the lock, from what is already in memory.
    line = std::string();
    EmitPieces(stamp_text, format, args);
    return;
  }
  if (line.size() == stamp_text.size() || line.back() != '\n') line += '\n';
  MutexLock lock(mu_);
  output_(line);
}

void Logger::EmitPieces(std::string_view stamp, std::string_view format, std::initializer_list<std::string_view> args) {
  MutexLock lock(mu_);
  output_(stamp);
  char last = '\0';
  auto piece = [this, &last](std::string_view text) {
    if (text.empty()) return;
    output_(text);
    last = text.back();
  };
  try {
    FormatEach(format, args, piece);
  } catch (const std::bad_alloc&) {
    // Only a quoted argument needs memory; the rest of the line is lost with it.
  }
  if (last != '\n') output_("\n");
}

}  // namespace vantrel::log::internal
