// Ending the process with a fixed line when memory runs out in a stretch of the
// program that has no way yet to report a failure as a value, such as its start-up.
#ifndef VANTREL_PLATFORM_BASE_OUT_OF_MEMORY_EXIT_H_
#define VANTREL_PLATFORM_BASE_OUT_OF_MEMORY_EXIT_H_

#include <new>

#include "platform/base/status.h"

namespace vantrel {

// From construction until End(), an allocation through operator new that finds
// no memory writes `line` (a literal, newline included) to standard error in
// one write(2) and ends the process at once with _exit(`status`): no exception
// is thrown, no atexit handler or static destructor runs. It works through the
// process's std::new_handler, so one stretch at a time; allocations that do not
// go through operator new (malloc inside the C library) are not seen.
// Allocates nothing. The destructor is trivial and leaves the handler alone:
// a namespace-scope guard costs nothing at exit.
class OutOfMemoryExit {
 public:
  OutOfMemoryExit(StaticText line, int status) noexcept;
  OutOfMemoryExit(const OutOfMemoryExit&) = delete;
  OutOfMemoryExit& operator=(const OutOfMemoryExit&) = delete;

  // Ends the process now as a failed allocation would, for memory found short
  // by other means (the C library's allocations, which report it in errno).
  [[noreturn]] void Exit() const noexcept;

  // Ends the stretch: puts back the new-handler found at construction (none, as
  // a rule), so that a failed allocation throws std::bad_alloc again. Later
  // calls do nothing.
  void End() noexcept;

 private:
  std::new_handler previous_;
  bool ended_ = false;
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_OUT_OF_MEMORY_EXIT_H_
