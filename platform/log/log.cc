#include "platform/log/log.h"

#include <unistd.h>

#include "platform/base/no_destructor.h"
#include "platform/base/write_all.h"
#include "platform/log/internal/logger.h"
#include "platform/log/internal/stamp.h"

namespace vantrel::log {
namespace {

std::time_t SystemClock() { return std::time(nullptr); }

void WriteStandardError(std::string_view line) {
  (void)WriteAll(STDERR_FILENO, line);  // a failed log write is not reported anywhere
}

// Threads may still log while the process exits: the logger is never destroyed.
constinit NoDestructor<internal::Logger> g_logger(&SystemClock, &WriteStandardError);

}  // namespace

void Printf(std::string_view format, std::initializer_list<std::string_view> args) {
  g_logger->Printf(format, args);
}

bool LoadTimeZone() { return internal::LoadTimeZone(); }

void Fatalf(std::string_view format, std::initializer_list<std::string_view> args) {
  g_logger->Fatalf(format, args);
}

}  // namespace vantrel::log
