/*
 * Tests OpenTunnel, which writes an HTTP CONNECT request on a socket already connected to a proxy
 * and reads the proxy's answer head. FakeProxy listens on loopback and serves one connection on
 * its own thread: it records the request up to its blank line, then sends scripted answer pieces.
 * DialProxy connects to it with DialTcp. After OpenTunnel returns, ReadUpTo shows which bytes are
 * still on the socket. A test closes its client socket before TakeRequest, because the proxy
 * thread keeps reading until the client closes and TakeRequest joins that thread.
 */
#include "platform/grpc/internal/tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/grpc/internal/dialer.h"
#include "platform/grpc/internal/syscall.h"

namespace vantrel::grpc::internal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A proxy on a loopback port that takes one connection, reads the request head,
// writes `answer` piece by piece, then (unless `close_after`) keeps the
// connection until the client closes it. Every wait is bounded by 5 s.
class FakeProxy {
 public:
  explicit FakeProxy(std::vector<std::string> answer, bool close_after = false)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // sin_port stays zero, so bind takes any free port; getsockname reads back the port the kernel
    // chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener_.fd(), 1), 0);
    EXPECT_EQ(getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The thread starts last, after address_ is set and the listener is listening; the answer is
    // moved into the lambda so the thread owns its copy.
    thread_ = std::thread([this, answer = std::move(answer), close_after] { Serve(answer, close_after); });
  }
  // If the client never closes, the join waits until the proxy's 5 s poll times out.
  ~FakeProxy() {
    if (thread_.joinable()) thread_.join();
  }

  const std::string& address() const { return address_; }

  // Everything the client sent before the proxy answered; waits for the proxy to finish.
  std::string TakeRequest() {
    // request_ is written only by the proxy thread, and the join orders those writes before this
    // read; an open client socket delays the return by up to 5 s.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  // poll returns 1 only when the descriptor is readable or has hung up; 0 on timeout and -1 on
  // error both count as not readable.
  bool WaitReadable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
  }

  void Serve(const std::vector<std::string>& answer, bool close_after) {
    if (!WaitReadable(listener_.fd())) return;
    Socket conn(accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[4096];
    // The request may arrive in several segments, so reads are appended until the head's CRLF CRLF
    // terminator appears.
    while (request_.find("\r\n\r\n") == std::string::npos && WaitReadable(conn.fd())) {
      const ssize_t n = recv(conn.fd(), buffer, sizeof buffer, 0);
      // End of stream or an error ends the proxy with whatever it has recorded; when the client
      // sends nothing and closes, request_ stays empty.
      if (n <= 0) return;
      request_.append(buffer, static_cast<size_t>(n));
    }
    // Each piece goes out in its own send call. MSG_NOSIGNAL turns a vanished client into an error
    // instead of a SIGPIPE that would kill the test process, and a short send ends the answer.
    for (const std::string& piece : answer) {
      if (send(conn.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return;
    }
    // Returning destroys conn, so the client sees end of stream right after the last piece.
    if (close_after) return;
    // Otherwise the connection stays open while the proxy drains it, so OpenTunnel never sees an
    // end of stream it did not provoke; the silent proxies in the deadline test depend on this.
    while (WaitReadable(conn.fd()) && recv(conn.fd(), buffer, sizeof buffer, 0) > 0) {
    }
  }

  Socket listener_;
  std::string address_;
  std::string request_;
  std::thread thread_;
};

// What arrives on `socket` within a short while, up to `want` bytes.
std::string ReadUpTo(const Socket& socket, size_t want) {
  std::string out;
  char buffer[256];
  // The loop stops after want bytes, when 5 s pass with nothing readable, or at end of stream.
  // Capping each recv at the bytes still wanted means nothing past want is consumed.
  while (out.size() < want && WaitFor(socket.fd(), POLLIN, Clock::now() + 5s, -1).ok()) {
    const ssize_t n = recv(socket.fd(), buffer, std::min(sizeof buffer, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// A failed dial records a test failure and returns an empty Socket, so the test goes on to a
// failing OpenTunnel instead of touching an absent value.
Socket DialProxy(const FakeProxy& proxy) {
  Result<Socket> socket = DialTcp(proxy.address(), Clock::now() + 5s);
  EXPECT_TRUE(socket.ok()) << socket.status().ToString();
  return socket.ok() ? std::move(*socket) : Socket();
}

// The server's first HTTP/2 bytes, sent right behind the proxy's answer.
const std::string kTunnelled = "\0\0\0\x04\0\0\0\0\0"s + "after the head";

// The head and the tunnelled bytes arrive in one send, so OpenTunnel must stop reading exactly at
// the head's empty line.
TEST(OpenTunnelTest, SendsTheConnectRequestAndLeavesTunnelBytesUnread) {
  FakeProxy fake({"HTTP/1.1 200 Connection established\r\n\r\n" + kTunnelled});
  Socket socket = DialProxy(fake);
  // With an empty second field, the request carries no Proxy-Authorization header, as the expected
  // request below shows.
  Status status = OpenTunnel(socket, {fake.address(), ""}, "localhost:grpc", Clock::now() + 5s);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(ReadUpTo(socket, kTunnelled.size()), kTunnelled);
  socket.Close();
  EXPECT_EQ(fake.TakeRequest(), "CONNECT localhost:grpc HTTP/1.1\r\nHost: localhost:grpc\r\n\r\n");
}

// A non-empty second field adds a Proxy-Authorization: Basic header carrying the encoded
// credentials.
TEST(OpenTunnelTest, SendsBasicCredentials) {
  FakeProxy fake({"HTTP/1.1 200 OK\r\n\r\n"});
  Socket socket = DialProxy(fake);
  Status status = OpenTunnel(socket, {fake.address(), "user:p@ss"}, "example.com:443", Clock::now() + 5s);
  ASSERT_TRUE(status.ok()) << status.ToString();
  socket.Close();
  EXPECT_EQ(fake.TakeRequest(),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
            "Proxy-Authorization: Basic dXNlcjpwQHNz\r\n\r\n");
}

TEST(OpenTunnelTest, AcceptsEveryFormOfASuccessfulAnswer) {
  std::vector<std::string> one_byte_at_a_time;
  // The sum is a std::string, so the loop does not see a terminating zero, and each byte becomes a
  // separate send.
  for (char c : "HTTP/1.1 200 OK\r\nVia: x\r\n\r\n" + kTunnelled) one_byte_at_a_time.emplace_back(1, c);
  const struct {
    const char* name;
    std::vector<std::string> answer;
  } kCases[] = {
      {"HTTP/1.0 with headers", {"HTTP/1.0 200 Connection established\r\nProxy-agent: t/1\r\n\r\n" + kTunnelled}},
      {"no reason phrase", {"HTTP/1.1 200\r\n\r\n" + kTunnelled}},
      {"bare line feeds", {"HTTP/1.1 200 OK\nVia: x\n\n" + kTunnelled}},
      {"head split before its empty line", {"HTTP/1.1 200 OK\r\n", "\r", "\n" + kTunnelled}},
      {"one byte at a time", one_byte_at_a_time},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeProxy fake(c.answer);
    Socket socket = DialProxy(fake);
    Status status = OpenTunnel(socket, {fake.address(), ""}, "example.com:443", Clock::now() + 5s);
    ASSERT_TRUE(status.ok()) << status.ToString();
    // Exactly kTunnelled.size() bytes must remain, so any byte consumed past the head would make
    // this comparison fail.
    EXPECT_EQ(ReadUpTo(socket, kTunnelled.size()), kTunnelled) << "not one tunnelled byte may be taken";
  }
}

// Every failure is a non-rpc status whose text starts with the proxy address and "CONNECT:". The
// text contains neither the plain credential nor the other searched string. Only a three-digit
// status is accepted, and only after HTTP/1.0 or HTTP/1.1. The reason phrase is quoted up to the
// first unusual byte, so "Bad\x1b..." shows as "Bad".
TEST(OpenTunnelTest, FailsOnAnythingButA200AnswerWithoutShowingCredentials) {
  const struct {
    const char* name;
    std::vector<std::string> answer;
    bool close_after;
    std::string reason;
  } kCases[] = {
      {"authentication required", {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, false,
       "the proxy answered 407 Proxy Authentication Required"},
      {"forbidden by HTTP/1.0", {"HTTP/1.0 403 Filtered\r\n\r\n"}, false, "the proxy answered 403 Filtered"},
      {"other 2xx", {"HTTP/1.1 204 No Content\r\n\r\n"}, false, "the proxy answered 204 No Content"},
      {"reason phrase cut at odd bytes", {"HTTP/1.1 502 Bad\x1b[31mGateway\r\n\r\n"}, false,
       "the proxy answered 502 Bad"},
      {"four-digit status", {"HTTP/1.1 2000 OK\r\n\r\n"}, false, "malformed answer to CONNECT"},
      {"other protocol", {"SSH-2.0-OpenSSH\r\n\r\n"}, false, "malformed answer to CONNECT"},
      {"HTTP/2 status line", {"HTTP/2 200\r\n\r\n"}, false, "malformed answer to CONNECT"},
      {"closed without a word", {}, true, "the proxy closed the connection before the end of its answer"},
      {"closed inside the head", {"HTTP/1.1 200 OK\r\n"}, true,
       "the proxy closed the connection before the end of its answer"},
      {"head longer than 8 KiB", {"HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"}, false,
       "the answer's head exceeds 8192 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeProxy fake(c.answer, c.close_after);
    Socket socket = DialProxy(fake);
    // Credentials are passed so that the checks below have something that could leak into the
    // text.
    Status status = OpenTunnel(socket, {fake.address(), "user:secret"}, "example.com:443", Clock::now() + 5s);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.is_rpc());
    EXPECT_EQ(status.ToString(), "proxy " + fake.address() + ": CONNECT: " + c.reason);
    EXPECT_EQ(status.ToString().find("secret"), std::string::npos);
    EXPECT_EQ(status.ToString().find("dXNlcjpzZWNyZXQ"), std::string::npos);
  }
}

// The first proxy never answers, so OpenTunnel must run until its 300 ms deadline; the 290 ms
// bound leaves some slack for the clock.
TEST(OpenTunnelTest, GivesUpAtTheDeadlineOrWhenWoken) {
  {
    FakeProxy silent({});
    Socket socket = DialProxy(silent);
    const auto start = Clock::now();
    Status status = OpenTunnel(socket, {silent.address(), ""}, "example.com:443", start + 300ms);
    EXPECT_EQ(status.ToString(), "proxy " + silent.address() + ": CONNECT: i/o timeout");
    EXPECT_GE(Clock::now() - start, 290ms);
  }
  {
    FakeProxy silent({});
    Socket socket = DialProxy(silent);
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    // The byte makes wake[0] readable before the call, so OpenTunnel reports cancellation at once
    // even though its deadline is 30 s away.
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    Status status = OpenTunnel(socket, {silent.address(), ""}, "example.com:443", Clock::now() + 30s, wake[0]);
    EXPECT_EQ(status.ToString(), "proxy " + silent.address() + ": CONNECT: operation was canceled");
    close(wake[0]);
    close(wake[1]);
  }
}

// An empty address, a space, CR LF, a tab, non-ASCII bytes and DEL are each rejected before any
// byte is written.
TEST(OpenTunnelTest, RefusesAddressesThatWouldBreakTheRequest) {
  const std::string kAddresses[] = {
      "", "localhost:a b", "localhost:1\r\nX-Injected: yes", "localhost:\t", "localhost:\xc3\xa9", "localhost:\x7f",
  };
  for (const std::string& address : kAddresses) {
    SCOPED_TRACE(address);
    FakeProxy fake({"HTTP/1.1 200 OK\r\n\r\n"});
    Socket socket = DialProxy(fake);
    Status status = OpenTunnel(socket, {fake.address(), ""}, address, Clock::now() + 5s);
    EXPECT_EQ(status.ToString(),
              "proxy " + fake.address() + ": CONNECT: the address holds bytes that an HTTP request line cannot carry");
    // Closing first lets the proxy's recv see end of stream, so TakeRequest returns without
    // waiting for the timeout.
    socket.Close();
    EXPECT_EQ(fake.TakeRequest(), "") << "nothing is sent";
  }
}

}  // namespace
}  // namespace vantrel::grpc::internal
