#include "platform/log/internal/logger.h"

#include <unistd.h>

#include <string>

#include "platform/base/format.h"
#include "platform/log/internal/stamp.h"

namespace vantrel::log::internal {

void Logger::Printf(std::string_view format, std::initializer_list<std::string_view> args) {
  const std::time_t now = clock_();
  Emit(now, Format(format, args));
}

void Logger::Fatalf(std::string_view format, std::initializer_list<std::string_view> args) {
  const std::string text = Format(format, args);
  Emit(clock_(), text);
  _exit(1);
}

void Logger::Emit(std::time_t now, std::string_view text) {
  // The line is assembled outside the lock; only the write is serialised.
  std::string line;
  line.reserve(kStampSize + text.size() + 1);
  AppendStamp(line, now);
  line += text;
  if (text.empty() || text.back() != '\n') line += '\n';
  MutexLock lock(mu_);
  output_(line);
}

}  // namespace vantrel::log::internal
