#include "platform/grpc/internal/dialer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::grpc::internal {
namespace {

// Each address of several gets a fair share of the time left, but never less
// than this, so that a first address that swallows packets leaves time for the next.
constexpr auto kMinShare = std::chrono::seconds(2);

struct HostPort {
  std::string_view host;
  std::string_view port;
  const char* error = nullptr;  // why `address` does not split, or null
};

// Splits "host:port" or "[host]:port" at the last colon.
HostPort SplitHostPort(std::string_view address) {
  HostPort out;
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return {{}, {}, "missing port in address"};
  size_t host_begin = 0;  // where a '[' is no longer allowed
  size_t port_begin = 0;  // where a ']' is no longer allowed
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return {{}, {}, "missing ']' in address"};
    if (close + 1 == address.size()) return {{}, {}, "missing port in address"};
    if (close + 1 != colon) {
      return {{}, {}, address[close + 1] == ':' ? "too many colons in address" : "missing port in address"};
    }
    out.host = address.substr(1, close - 1);
    host_begin = 1;
    port_begin = close + 1;
  } else {
    out.host = address.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) return {{}, {}, "too many colons in address"};
  }
  if (address.find('[', host_begin) != std::string_view::npos) return {{}, {}, "unexpected '[' in address"};
  if (address.find(']', port_begin) != std::string_view::npos) return {{}, {}, "unexpected ']' in address"};
  out.port = address.substr(colon + 1);
  return out;
}

// The port as a number: decimal digits, or a service name the system knows
// for TCP. An empty port is 0. Null reason on success.
const char* LookupPort(std::string_view text, uint16_t* port) {
  if (text.empty()) {
    *port = 0;
    return nullptr;
  }
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t value = 0;
    for (char c : text) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return "invalid port";
    }
    *port = static_cast<uint16_t>(value);
    return nullptr;
  }
  // A name the C library cannot take whole (an inner NUL byte) is unknown,
  // never looked up cut short. Service names are short; a long text is none.
  if (text.find('\0') != std::string_view::npos || text.size() > 255) return "unknown port";
  const std::string name(text);
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return "unknown port";
  }
  *port = ntohs(static_cast<uint16_t>(found->s_port));
  return nullptr;
}

std::string LookupErrorText(int gai_error, int saved_errno) {
  switch (gai_error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "no such host";
    case EAI_SYSTEM:
      return SystemErrorText(saved_errno);
    default: {
      std::string text = gai_strerror(gai_error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

// "127.0.0.1:50051" or "[::1]:50051".
std::string AddressText(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  port = ntohs(in->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

struct Attempt {
  Socket socket;      // valid on success
  std::string error;  // the dialer's message otherwise
  bool stop = false;  // woken: try no further address
};

Attempt ConnectOne(const addrinfo& address, Clock::time_point deadline, int wake_fd) {
  const std::string where = "dial tcp " + AddressText(address.ai_addr) + ": ";
  auto failed = [&where](std::string_view operation, int error) {
    return Attempt{Socket(), where + std::string(operation) + ": " + SystemErrorText(error)};
  };
  Socket socket(::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket.valid()) return failed("socket", errno);
  const int on = 1;
  // The system's keep-alive timing applies; no TCP_USER_TIMEOUT is set.
  if (setsockopt(socket.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return failed("setsockopt", errno);
  }
  int result;
  do {
    result = ::connect(socket.fd(), address.ai_addr, address.ai_addrlen);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return Attempt{std::move(socket), {}};
  if (errno != EINPROGRESS) return failed("connect", errno);

  if (Status wait = WaitFor(socket.fd(), POLLOUT, deadline, wake_fd); !wait.ok()) {
    // Woken: the dial is abandoned, not only this address.
    return Attempt{Socket(), where + wait.message(), /*stop=*/wait.code() == Code::kCanceled};
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return failed("getsockopt", errno);
  if (error != 0) return failed("connect", error);
  return Attempt{std::move(socket), {}};
}

}  // namespace

Result<Socket> DialTcp(std::string_view address, Clock::time_point deadline, int wake_fd) {
  const std::string address_text(address);
  const HostPort split = SplitHostPort(address);
  if (split.error != nullptr) return Status::Plain("dial tcp: address " + address_text + ": " + split.error);
  uint16_t port = 0;
  if (const char* error = LookupPort(split.port, &port)) {
    return Status::Plain("dial tcp: address " + address_text + ": " + error);
  }

  // The host goes to the resolver whole or not at all: one with a NUL byte
  // would be looked up cut short, so it names no host.
  const std::string host(split.host);
  if (host.find('\0') != std::string::npos) return Status::Plain("dial tcp: lookup " + host + ": no such host");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  // An empty host is the local system, as getaddrinfo gives it for no name.
  const int gai_error = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
  const int saved_errno = errno;
  std::unique_ptr<addrinfo, AddrInfoFree> owned(list);
  if (gai_error != 0) {
    return Status::Plain("dial tcp: lookup " + host + ": " + LookupErrorText(gai_error, saved_errno));
  }

  size_t remaining = 0;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) ++remaining;
  std::optional<std::string> first_error;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next, --remaining) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    const auto now = Clock::now();
    if (now >= deadline) {
      if (!first_error) first_error = "dial tcp " + AddressText(a->ai_addr) + ": i/o timeout";
      break;
    }
    auto share = (deadline - now) / remaining;
    if (share < kMinShare) share = std::min<Clock::duration>(deadline - now, kMinShare);
    Attempt attempt = ConnectOne(*a, now + share, wake_fd);
    if (attempt.socket.valid()) return std::move(attempt.socket);
    if (!first_error) first_error = std::move(attempt.error);
    if (attempt.stop) break;
  }
  if (!first_error) return Status::Plain("dial tcp: lookup " + host + ": no such host");
  return Status::Plain(std::move(*first_error));
}

}  // namespace vantrel::grpc::internal
