// The CONNECT tunnel through an HTTPS proxy, on a socket already connected to
// it. Which proxy applies, and when, is proxy.h's.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_TUNNEL_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_TUNNEL_H_

#include <chrono>
#include <string_view>

#include "platform/base/status.h"
#include "platform/grpc/internal/proxy.h"
#include "platform/grpc/internal/socket.h"

namespace vantrel::grpc::internal {

// Asks the proxy on `socket` (already connected to it, non-blocking) for a
// tunnel to `dial_address` with "CONNECT <dial_address> HTTP/1.1", a Host
// header and, when given, "Proxy-Authorization: Basic ..." credentials;
// requires a 200 answer, all before `deadline`; `wake_fd` becoming readable
// abandons it. The answer's head is read byte-exactly: nothing past its empty
// line is taken from the socket, so the HTTP/2 layer reads every tunnelled
// byte itself. Fails with a plain error "proxy HOST:PORT: CONNECT: REASON",
// REASON e.g. "the proxy answered 403 Forbidden", "i/o timeout",
// "operation was canceled", "the answer's head exceeds 8192 bytes", or a
// refusal of a dial address with bytes a request line cannot carry (space,
// control, non-ASCII). No error holds the credentials.
Status OpenTunnel(const Socket& socket, const Proxy& proxy, std::string_view dial_address,
                  std::chrono::steady_clock::time_point deadline, int wake_fd = -1);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_TUNNEL_H_
