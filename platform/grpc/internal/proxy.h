// HTTPS proxy settings from the environment, and the CONNECT tunnel through one.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_PROXY_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_PROXY_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/status.h"
#include "platform/grpc/internal/socket.h"

namespace vantrel::grpc::internal {

struct Proxy {
  std::string address;      // host:port of the proxy itself
  std::string credentials;  // "user:password" from the proxy URL, or empty; never logged
};

// Reads a variable of the environment; the default is getenv.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy that applies to `dial_address` under HTTPS_PROXY/https_proxy and
// NO_PROXY/no_proxy, or none. Never a proxy for the host "localhost" when the
// port part is empty or digits only. Fails with the reason (the text that
// follows "failed to exit idle mode: ") when a setting does not parse.
Result<std::optional<Proxy>> ProxyFor(std::string_view dial_address, const EnvLookup& env);

// Asks the proxy on `socket` (already connected to it) for a tunnel to
// `dial_address` with "CONNECT <dial_address> HTTP/1.1", a Host header and,
// when given, Basic proxy credentials; requires a 200 answer, all before
// `deadline`. Fails with a plain error text that says what went wrong.
Status OpenTunnel(const Socket& socket, const Proxy& proxy, std::string_view dial_address,
                  std::chrono::steady_clock::time_point deadline, int wake_fd = -1);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_PROXY_H_
