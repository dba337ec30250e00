/*
 * Turns errno values into lowercase message text, and waits until a descriptor is ready, a
 * deadline passes, or an optional wake descriptor becomes readable. WaitFor recomputes its timeout
 * from the deadline on each pass, so an interrupted poll resumes with only the time that is left.
 */
#include "platform/grpc/internal/syscall.h"

#include <errno.h>
#include <poll.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

namespace vantrel::grpc::internal {

std::string SystemErrorText(int error) {
  // An unknown error number yields null here and falls back to "errno N".
  const char* text = strerrordesc_np(error);
  if (text == nullptr) return "errno " + std::to_string(error);
  std::string out(text);
  // Only a leading ASCII capital is lowered, e.g. "No such file" becomes "no such file".
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

Status WaitFor(int fd, short events, Clock::time_point deadline, int wake_fd) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Status(Code::kDeadlineExceeded, "i/o timeout");
    // Round up, so that a wake-up a little early does not spin on a 0 ms poll.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap of 2^30 ms keeps a far deadline from overflowing int.
    const int timeout = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
    const int n = ::poll(fds, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Plain("poll: " + SystemErrorText(errno));
    }
    // Cancellation is checked first, so a wake and readiness together report canceled.
    if (count == 2 && fds[1].revents != 0) return Status(Code::kCanceled, "operation was canceled");
    if (fds[0].revents != 0) return Status();
  }
}

}  // namespace vantrel::grpc::internal
