// Writing a whole block to a file descriptor, as the log and the usage text need
// for standard error. Sockets have their own writers; this one keeps SIGPIPE.
#ifndef VANTREL_PLATFORM_BASE_WRITE_ALL_H_
#define VANTREL_PLATFORM_BASE_WRITE_ALL_H_

#include <string_view>

namespace vantrel {

// Hands `bytes` to `fd` with write(2), going on after short writes and EINTR,
// and waiting in poll(2) when a non-blocking `fd` is full (EAGAIN), so that the
// block is never cut short. Returns false on any other failure; what was
// written before it stays written. A pipe without a reader raises SIGPIPE,
// which ends the process unless the caller has changed that signal's action.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_WRITE_ALL_H_
