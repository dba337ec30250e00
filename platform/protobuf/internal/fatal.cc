#include "platform/protobuf/internal/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantrel::protobuf::internal {

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Fatal(std::string_view report, int status) {
  std::string line(report);
  line.push_back('\n');
  WriteStderr(line);
  ::_exit(status);
}

}  // namespace vantrel::protobuf::internal
