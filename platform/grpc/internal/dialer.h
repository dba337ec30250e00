// The TCP dialer: resolves host:port through the system and connects.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_DIALER_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_DIALER_H_

#include <chrono>
#include <string_view>

#include "platform/base/result.h"
#include "platform/grpc/internal/socket.h"

namespace vantrel::grpc::internal {

using Clock = std::chrono::steady_clock;

// Resolves `address` (host:port; the port a decimal number or a service name
// the system knows) through the system's name resolution at every call, and
// connects over TCP to the resolved addresses in order until one accepts, all
// before `deadline`. The socket returned is non-blocking, has TCP keep-alive on
// with the system's timing, and no user timeout. `wake_fd`, when not -1, is
// polled beside the socket: it becoming readable abandons the dial.
// Fails with a plain error holding the dialer's message, naming the operation,
// the network and the first address tried, e.g.
// "dial tcp 127.0.0.1:50051: connect: connection refused".
Result<Socket> DialTcp(std::string_view address, Clock::time_point deadline, int wake_fd = -1);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_DIALER_H_
