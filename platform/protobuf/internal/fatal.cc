/*
 * Joins report and newline in one buffer so a single WriteAll sends the whole line before _exit
 * ends the process.
 */
#include "platform/protobuf/internal/fatal.h"

#include <unistd.h>

#include <string>

#include "platform/base/write_all.h"

namespace vantrel::protobuf::internal {

void Fatal(std::string_view report, int status) {
  std::string line(report);
  line.push_back('\n');
  (void)WriteAll(STDERR_FILENO, line);  // the process ends either way
  ::_exit(status);
}

}  // namespace vantrel::protobuf::internal
