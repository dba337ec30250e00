// What the dialer, the proxy tunnel and the connection share around system
// calls: waiting in poll(2) for a descriptor, and the text of an errno value.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_SYSCALL_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_SYSCALL_H_

#include <chrono>
#include <string>

#include "platform/base/status.h"

namespace vantrel::grpc::internal {

using Clock = std::chrono::steady_clock;

// Waits in poll(2) until `fd` reports one of `events` (or an error or hang-up),
// `deadline` passes, or `wake_fd` (when not -1) becomes readable; OK in the
// first case. Fails with kDeadlineExceeded "i/o timeout" when the deadline
// passes, kCanceled "operation was canceled" when woken (a wake-up wins over
// a ready `fd`), and a plain error "poll: REASON" when poll fails. These
// texts end the dialer's and the tunnel's messages; users read them exactly.
Status WaitFor(int fd, short events, Clock::time_point deadline, int wake_fd);

// The system's text for `error` (an errno value) in lower case, as dialer and
// connection messages print it: "connection refused", "connection reset by peer".
std::string SystemErrorText(int error);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_SYSCALL_H_
