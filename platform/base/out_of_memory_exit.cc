#include "platform/base/out_of_memory_exit.h"

#include <unistd.h>

#include <string_view>

#include "platform/base/write_all.h"

namespace vantrel {
namespace {

// What the armed handler writes and the status it ends with. Set before the
// handler is installed; the stretches this is made for run on one thread.
constinit std::string_view g_line;
constinit int g_status = 0;

// Runs inside operator new when it finds no memory: a write(2) and _exit,
// neither of which allocates.
[[noreturn]] void WriteLineAndExit() {
  (void)WriteAll(STDERR_FILENO, g_line);  // a failed write changes nothing
  _exit(g_status);
}

}  // namespace

OutOfMemoryExit::OutOfMemoryExit(StaticText line, int status) noexcept {
  g_line = line.view();
  g_status = status;
  previous_ = std::set_new_handler(&WriteLineAndExit);
}

void OutOfMemoryExit::Exit() const noexcept { WriteLineAndExit(); }

void OutOfMemoryExit::End() noexcept {
  if (ended_) return;
  ended_ = true;
  std::set_new_handler(previous_);
}

}  // namespace vantrel
