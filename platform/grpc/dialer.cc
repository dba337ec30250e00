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
#include <string>
#include <vector>

#include "platform/grpc/internal/out_of_memory.h"

namespace vantrel::grpc::internal {
namespace {

// Each address of several gets a fair share of the time left, but never less
// than this, so that a first address that swallows packets leaves time for the next.
constexpr auto kMinShare = std::chrono::seconds(2);

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" or "[host]:port" at the last colon. Fails with the
// reason alone, e.g. "missing port in address"; DialTcp names the address.
Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [](const char* reason) { return Status::Plain(reason); };
  HostPort out;
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  size_t host_begin = 0;  // where a '[' is no longer allowed
  size_t port_begin = 0;  // where a ']' is no longer allowed
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 == address.size()) return fail("missing port in address");
    if (close + 1 != colon) {
      return fail(address[close + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    out.host = address.substr(1, close - 1);
    host_begin = 1;
    port_begin = close + 1;
  } else {
    out.host = address.substr(0, colon);
    if (out.host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (address.find('[', host_begin) != std::string_view::npos) return fail("unexpected '[' in address");
  if (address.find(']', port_begin) != std::string_view::npos) return fail("unexpected ']' in address");
  out.port = address.substr(colon + 1);
  return out;
}

// The port as a number: decimal digits, or a service name the system knows
// for TCP. An empty port is 0. Fails with the reason alone: "invalid port"
// (a number past 65535) or "unknown port".
Result<uint16_t> LookupPort(std::string_view text) {
  if (text.empty()) return uint16_t{0};
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint32_t value = 0;
    for (char c : text) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return Status::Plain("invalid port");
    }
    return static_cast<uint16_t>(value);
  }
  // A name the C library cannot take whole (an inner NUL byte) is unknown,
  // never looked up cut short. Service names are short; a long text is none.
  if (text.find('\0') != std::string_view::npos || text.size() > 255) return Status::Plain("unknown port");
  const std::string name(text);
  servent entry;
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return Status::Plain("unknown port");
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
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
    return std::string("[").append(host).append("]:").append(std::to_string(port));
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  port = ntohs(in->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Connects to one resolved address before `deadline`. Fails with the
// dialer's message for this address as a plain error, except when woken: that
// failure keeps WaitFor's kCanceled, for DialTcp to try no further address.
Result<Socket> ConnectOne(const addrinfo& address, Clock::time_point deadline, int wake_fd) {
  const std::string where = "dial tcp " + AddressText(address.ai_addr) + ": ";
  auto failed = [&where](std::string_view operation, int error) {
    return Status::Plain(where + std::string(operation) + ": " + SystemErrorText(error));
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
  if (result == 0) return socket;
  if (errno != EINPROGRESS) return failed("connect", errno);

  if (Status wait = WaitFor(socket.fd(), POLLOUT, deadline, wake_fd); !wait.ok()) {
    if (wait.code() == Code::kCanceled) return Status(Code::kCanceled, where + std::string(wait.message()));
    return Status::Plain(where + std::string(wait.message()));
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return failed("getsockopt", errno);
  if (error != 0) return failed("connect", error);
  return socket;
}

}  // namespace

Result<Socket> DialTcp(std::string_view address, Clock::time_point deadline, int wake_fd) {
  auto bad_address = [address](const Status& reason) {
    return Status::Plain("dial tcp: address " + std::string(address) + ": " + std::string(reason.message()));
  };
  const Result<HostPort> split = SplitHostPort(address);
  if (!split.ok()) return bad_address(split.status());
  const Result<uint16_t> port = LookupPort(split->port);
  if (!port.ok()) return bad_address(port.status());

  // The host goes to the resolver whole or not at all: one with a NUL byte
  // would be looked up cut short, so it names no host.
  const std::string host(split->host);
  if (host.find('\0') != std::string::npos) return Status::Plain("dial tcp: lookup " + host + ": no such host");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(*port);
  addrinfo* list = nullptr;
  // An empty host is the local system, as getaddrinfo gives it for no name.
  errno = 0;
  const int gai_error = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
  const int saved_errno = errno;
  std::unique_ptr<addrinfo, AddrInfoFree> owned(list);
  // The system's name service may report a lookup that ran out of memory as
  // a name not found; errno still tells.
  if (gai_error == EAI_MEMORY || (gai_error != 0 && saved_errno == ENOMEM)) {
    return OutOfMemoryStatus(OutOfMemoryWhile::kConnecting);
  }
  if (gai_error != 0) {
    return Status::Plain("dial tcp: lookup " + host + ": " + LookupErrorText(gai_error, saved_errno));
  }

  size_t remaining = 0;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) ++remaining;
  Status first_error;  // OK until an address has failed
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next, --remaining) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    const auto now = Clock::now();
    if (now >= deadline) {
      if (first_error.ok()) first_error = Status::Plain("dial tcp " + AddressText(a->ai_addr) + ": i/o timeout");
      break;
    }
    auto share = (deadline - now) / remaining;
    if (share < kMinShare) share = std::min<Clock::duration>(deadline - now, kMinShare);
    Result<Socket> socket = ConnectOne(*a, now + share, wake_fd);
    if (socket.ok()) return socket;
    if (first_error.ok()) first_error = socket.status();
    if (socket.status().code() == Code::kCanceled) break;  // woken: the dial is abandoned
  }
  if (first_error.ok()) return Status::Plain("dial tcp: lookup " + host + ": no such host");
  // Plain whatever it was: a wake-up's kCanceled only ended the loop.
  return Status::Plain(std::string(first_error.message()));
}

}  // namespace vantrel::grpc::internal
