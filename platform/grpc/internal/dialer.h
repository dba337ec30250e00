// The TCP dialer: resolves host:port through the system and connects.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_DIALER_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_DIALER_H_

#include <string_view>

#include "platform/base/result.h"
#include "platform/grpc/internal/socket.h"
#include "platform/grpc/internal/syscall.h"

namespace vantrel::grpc::internal {

// Resolves `address` (host:port; the port a decimal number or a service name
// the system knows) through the system's name resolution at every call, and
// connects over TCP to the resolved addresses in order until one accepts, all
// before `deadline`. The socket returned is non-blocking and close-on-exec, has
// TCP keep-alive on with the system's timing, TCP_NODELAY on, and no user
// timeout. `wake_fd`, when not -1, is polled beside the socket: it becoming
// readable abandons the dial. An empty port is port 0, which no one accepts.
// Fails with a plain error holding the dialer's message, naming the operation,
// the network and the first address tried, e.g.
// "dial tcp 127.0.0.1:50051: connect: connection refused",
// "dial tcp 127.0.0.1:50051: i/o timeout",
// "dial tcp 127.0.0.1:50051: operation was canceled" (woken),
// "dial tcp: lookup HOST: no such host",
// "dial tcp: address ADDRESS: unknown port" (also "invalid port",
// "missing port in address", "too many colons in address"); with
// ResourceExhausted "grpc: out of memory while connecting" when the system's
// name resolution runs out of memory.
Result<Socket> DialTcp(std::string_view address, Clock::time_point deadline, int wake_fd = -1);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_DIALER_H_
