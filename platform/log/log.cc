#include "platform/log/log.h"

#include <unistd.h>

#include <type_traits>

#include "platform/base/write_all.h"
#include "platform/log/internal/logger.h"

namespace vantrel::log {
namespace {

std::time_t SystemClock() { return std::time(nullptr); }

void WriteStandardError(std::string_view line) {
  (void)WriteAll(STDERR_FILENO, line);  // a failed log write is not reported anywhere
}

static_assert(std::is_trivially_destructible_v<internal::Logger>,
              "the process-wide logger must outlive every thread, so it has no destructor to run");
constinit internal::Logger g_logger(&SystemClock, &WriteStandardError);

}  // namespace

void Printf(std::string_view format, std::initializer_list<std::string_view> args) {
  g_logger.Printf(format, args);
}

void Fatalf(std::string_view format, std::initializer_list<std::string_view> args) {
  g_logger.Fatalf(format, args);
}

}  // namespace vantrel::log
