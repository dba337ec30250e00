/*
 * Tests DialTcp against real loopback sockets: a connect that works and the socket options it
 * leaves set, host and service name lookup, the exact error text for refused, malformed and
 * unresolvable addresses, trying each resolved address in order, and giving up at a deadline or
 * when a wake descriptor becomes readable. Listener binds to a port the system picks, so tests
 * never need a fixed port. FullListener fills a zero-backlog accept queue so that a further
 * connect stays in progress, which the deadline and wake tests rely on. Every dial is given a
 * deadline, so no test waits without bound.
 */
#include "platform/grpc/internal/dialer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/format.h"

namespace vantrel::grpc::internal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A listening TCP socket on a free loopback port.
class Listener {
 public:
  // Binding to port zero lets the system choose a free port, and getsockname then writes the
  // chosen one back into the same storage, which is why size is passed by pointer. If bind or
  // listen fails, getsockname is skipped and port_ reads zero from the zeroed storage.
  explicit Listener(int family = AF_INET, int backlog = 16) : socket_(::socket(family, SOCK_STREAM, 0)) {
    sockaddr_storage address{};
    socklen_t size;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      size = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *in;
    }
    // The && chain runs each step only after the one before it succeeds, so ok_ is true only when
    // all four succeed.
    ok_ = socket_.valid() && bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
          listen(socket_.fd(), backlog) == 0 && getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &size) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int fd() const { return socket_.fd(); }
  void Close() { socket_.Close(); }

  // True when a connection waits to be accepted.
  bool HasPending() const {
    pollfd p = {socket_.fd(), POLLIN, 0};
    // A zero timeout makes poll return at once. A listening socket polls readable when accept
    // would not block, that is, when a completed handshake sits in the queue.
    return poll(&p, 1, 0) == 1;
  }

 private:
  Socket socket_;
  int port_ = 0;
  bool ok_ = false;
};

// A loopback port on which nothing listens.
int ClosedPort() {
  Listener listener;
  return listener.port();
}

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// value starts at -1 so that a failed getsockopt, already reported by the EXPECT, cannot also pass
// a check for 0 or 1.
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
  return value;
}

// A double-based duration gives fractional seconds, so 300ms elapsed comes out as 0.3.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(DialTcpTest, ConnectsAndSetsTheSocketUp) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  Result<Socket> socket = DialTcp(Loopback(listener.port()), Clock::now() + 5s);
  ASSERT_TRUE(socket.ok()) << socket.status().ToString();
  const int fd = socket->fd();
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  // Zero is the kernel default, so the dialer must not have set its own user timeout.
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0) << "the system's own timeout applies";
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  // A finished connect means the handshake completed, so the connection waits in the queue even
  // though it is never accepted.
  EXPECT_TRUE(listener.HasPending());
}

TEST(DialTcpTest, ResolvesHostNamesAndServiceNames) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  Result<Socket> by_name = DialTcp("localhost:" + std::to_string(listener.port()), Clock::now() + 5s);
  EXPECT_TRUE(by_name.ok()) << by_name.status().ToString();

  servent* http = getservbyname("http", "tcp");
  if (http == nullptr) GTEST_SKIP() << "the system knows no service \"http\"";
  // The service's port is taken whether or not anyone listens there.
  Result<Socket> by_service = DialTcp("127.0.0.1:http", Clock::now() + 5s);
  if (!by_service.ok()) {
    EXPECT_EQ(by_service.status().ToString(),
              "dial tcp " + Loopback(ntohs(static_cast<uint16_t>(http->s_port))) + ": connect: connection refused");
  }
}

TEST(DialTcpTest, RefusedConnectNamesTheAddress) {
  const int port = ClosedPort();
  Result<Socket> socket = DialTcp(Loopback(port), Clock::now() + 5s);
  ASSERT_FALSE(socket.ok());
  EXPECT_FALSE(socket.status().is_rpc());
  EXPECT_EQ(socket.status().ToString(), "dial tcp " + Loopback(port) + ": connect: connection refused");
}

TEST(DialTcpTest, EmptyPortIsPortZero) {
  // The empty text after the colon is read as port 0, and a connect to loopback port 0 is refused.
  Result<Socket> socket = DialTcp("127.0.0.1:", Clock::now() + 5s);
  ASSERT_FALSE(socket.ok());
  EXPECT_EQ(socket.status().ToString(), "dial tcp 127.0.0.1:0: connect: connection refused");
}

TEST(DialTcpTest, AddressesThatDoNotResolveFailBeforeAnyConnect) {
  const struct {
    const char* name;
    // address and error are std::string so the ""s literals below keep their embedded NUL; a const
    // char* would end at it.
    std::string address;
    std::string error;
  } kCases[] = {
      {"no port", "localhost", "dial tcp: address localhost: missing port in address"},
      {"too many colons", "localhost:1:2", "dial tcp: address localhost:1:2: too many colons in address"},
      {"unclosed bracket", "[::1:80", "dial tcp: address [::1:80: missing ']' in address"},
      {"bracket without port", "[::1]", "dial tcp: address [::1]: missing port in address"},
      {"stray '['", "local[host:80", "dial tcp: address local[host:80: unexpected '[' in address"},
      {"stray ']'", "localhost:8]0", "dial tcp: address localhost:8]0: unexpected ']' in address"},
      {"port above 65535", "localhost:65536", "dial tcp: address localhost:65536: invalid port"},
      {"very long number", "localhost:99999999999999999999999",
       "dial tcp: address localhost:99999999999999999999999: invalid port"},
      {"unknown service", "localhost:no-such-service-here", "dial tcp: address localhost:no-such-service-here: unknown port"},
      {"signed number", "localhost:-1", "dial tcp: address localhost:-1: unknown port"},
      // Cut at the NUL this would be port 80 or "http": the whole text must count.
      {"NUL after digits", "localhost:80\0"s, "dial tcp: address localhost:80\0: unknown port"s},
      {"NUL after a service name", "localhost:http\0x"s, "dial tcp: address localhost:http\0x: unknown port"s},
      {"NUL in the host", "local\0host:80"s, "dial tcp: lookup local\0host: no such host"s},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop, so one broken case is easy to
  // find among the rest.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<Socket> socket = DialTcp(c.address, Clock::now() + 5s);
    ASSERT_FALSE(socket.ok());
    EXPECT_EQ(socket.status().ToString(), c.error);
  }
}

// The system's resolver gives the local system's addresses, IPv6 first, for an
// empty host name; that makes a name with two addresses without touching DNS.
std::vector<std::string> LocalAddresses(int port) {
  addrinfo hints{};
  // ai_family is left unspecified, so both IPv4 and IPv6 results come back.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::vector<std::string> out;
  // An empty result makes the caller skip the test.
  if (getaddrinfo(nullptr, std::to_string(port).c_str(), &hints, &list) != 0) return out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char host[INET6_ADDRSTRLEN];
    const void* raw = a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                               : &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    inet_ntop(a->ai_family, raw, host, sizeof host);
    // IPv6 hosts are bracketed so the port's colon stays separate: host "::1" and port 8080 give
    // "[::1]:8080".
    std::string address = a->ai_family == AF_INET6 ? Format("[%s]", {host}) : std::string(host);
    out.push_back(address.append(":").append(std::to_string(port)));
  }
  freeaddrinfo(list);
  return out;
}

TEST(DialTcpTest, TriesEveryAddressInOrderAndReportsTheFirst) {
  Listener listener;  // IPv4 only
  ASSERT_TRUE(listener.ok());
  const std::vector<std::string> addresses = LocalAddresses(listener.port());
  // The IPv6 address must come first. The listener is IPv4 only, so the first attempt is refused,
  // and success then shows that the dialer went on to the next address.
  if (addresses.size() < 2 || addresses.front().front() != '[') {
    GTEST_SKIP() << "the system gives no IPv6 address before the IPv4 one";
  }
  const std::string address = ":" + std::to_string(listener.port());
  Result<Socket> socket = DialTcp(address, Clock::now() + 5s);
  EXPECT_TRUE(socket.ok()) << "after the refused IPv6 address comes the IPv4 one: " << socket.status().ToString();

  // With the listener closed every address is refused, and the error must name the first address
  // tried, not the last.
  listener.Close();
  socket = DialTcp(address, Clock::now() + 5s);
  ASSERT_FALSE(socket.ok());
  EXPECT_EQ(socket.status().ToString(), "dial tcp " + addresses.front() + ": connect: connection refused");
}

TEST(DialTcpTest, ConnectsToIpv6Literals) {
  Listener listener(AF_INET6);
  // ok() is false when the system has no IPv6 loopback to bind.
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback";
  Result<Socket> socket = DialTcp("[::1]:" + std::to_string(listener.port()), Clock::now() + 5s);
  EXPECT_TRUE(socket.ok()) << socket.status().ToString();
}

// A listener whose accept queue is full: the system drops further SYNs, so a
// connect to it stays in progress until someone gives up.
struct FullListener {
  // A backlog of zero gives the smallest accept queue the system allows.
  Listener listener{AF_INET, /*backlog=*/0};
  std::vector<Socket> fillers;

  FullListener() {
    // At most eight fillers, so the constructor ends even if the queue never seems full. The
    // fillers stay in the vector, so their queue slots remain taken.
    for (int i = 0; i < 8; ++i) {
      Result<Socket> filler = DialTcp(Loopback(listener.port()), Clock::now() + 200ms);
      if (!filler.ok()) return;  // this one timed out: the queue is full
      fillers.push_back(std::move(*filler));
    }
  }
};

TEST(DialTcpTest, GivesUpAtTheDeadline) {
  FullListener full;
  const auto start = Clock::now();
  Result<Socket> socket = DialTcp(Loopback(full.listener.port()), start + 300ms);
  ASSERT_FALSE(socket.ok());
  EXPECT_EQ(socket.status().ToString(), "dial tcp " + Loopback(full.listener.port()) + ": i/o timeout");
  // The lower bound leaves 10ms of slack for clock granularity; the upper bound shows the dial did
  // not hang.
  EXPECT_GE(SecondsSince(start), 0.29);
  EXPECT_LT(SecondsSince(start), 5.0);
}

TEST(DialTcpTest, DeadlineInThePastConnectsNothing) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  Result<Socket> socket = DialTcp(Loopback(listener.port()), Clock::now() - 1ms);
  ASSERT_FALSE(socket.ok());
  EXPECT_EQ(socket.status().ToString(), "dial tcp " + Loopback(listener.port()) + ": i/o timeout");
  // No pending connection means no handshake reached the listener before the dial gave up.
  EXPECT_FALSE(listener.HasPending());
}

TEST(DialTcpTest, WakeFdAbandonsTheDial) {
  FullListener full;
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  // Writing the byte before the dial makes wake[0] readable from the start. With a 30s deadline
  // and a 5s bound, the wake descriptor, not the deadline, must be what ends the dial.
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  const auto start = Clock::now();
  Result<Socket> socket = DialTcp(Loopback(full.listener.port()), start + 30s, wake[0]);
  ASSERT_FALSE(socket.ok());
  EXPECT_EQ(socket.status().ToString(), "dial tcp " + Loopback(full.listener.port()) + ": operation was canceled");
  EXPECT_LT(SecondsSince(start), 5.0);
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
}  // namespace vantrel::grpc::internal
