// Which HTTPS proxy, if any, a dial address goes through, by the rules of the
// environment's settings. Pure rules, no I/O: the tunnel is tunnel.h's.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_PROXY_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_PROXY_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace vantrel::grpc::internal {

struct Proxy {
  std::string address;      // host:port of the proxy itself ("[v6]:port" for IPv6)
  std::string credentials;  // "user:password" from the proxy URL, percent-decoded, or empty; never logged
};

// Reads a variable of the environment. An empty function reads the process
// environment with getenv.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy that applies to `dial_address` under HTTPS_PROXY/https_proxy and
// NO_PROXY/no_proxy (for each, the upper-case name first; an empty value
// counts as unset), or none. Never a proxy for the host "localhost" or a
// loopback IP address when the port part is empty or digits only; an address
// with any other port part is one host name as a URL's host splits it
// ("localhost:grpc"), which the rules proxy unless NO_PROXY matches it.
// NO_PROXY is a comma-separated list of "*", IP addresses, CIDR ranges, host
// names (matching the host and its subdomains) and ".domain" suffixes
// (subdomains only), names and addresses with an optional ":port".
// The proxy URL is "[http://][user[:password]@]host[:port]" (port 80 when
// none). Fails with the reason (the text that follows "failed to exit idle
// mode: ") when that URL does not parse or names another scheme, e.g.
// "invalid HTTPS_PROXY setting: invalid proxy port \"x\""; the reason never
// holds the user information. The setting is read only when no rule above
// has already excluded a proxy.
Result<std::optional<Proxy>> ProxyFor(std::string_view dial_address, const EnvLookup& env = {});

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_PROXY_H_
