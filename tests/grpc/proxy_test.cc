#include "platform/grpc/internal/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/grpc/internal/dialer.h"
#include "platform/grpc/internal/syscall.h"

namespace vantrel::grpc::internal {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Env = std::map<std::string, std::string>;

EnvLookup LookupIn(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// ---- ProxyFor ---------------------------------------------------------------

TEST(ProxyForTest, AppliesTheEnvironmentRules) {
  const Env kProxy = {{"HTTPS_PROXY", "http://proxy.example:3128"}};
  auto with = [&kProxy](Env more) {
    more.insert(kProxy.begin(), kProxy.end());
    return more;
  };
  const struct {
    const char* name;
    Env env;
    std::string address;
    std::optional<std::string> proxy;  // the proxy's address, or none
  } kCases[] = {
      {"no setting", {}, "example.com:443", std::nullopt},
      {"empty setting", {{"HTTPS_PROXY", ""}}, "example.com:443", std::nullopt},
      {"proxy applies", kProxy, "example.com:443", "proxy.example:3128"},
      {"lower-case name", {{"https_proxy", "http://low:1"}}, "example.com:443", "low:1"},
      {"upper-case name first", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "example.com:443", "up:1"},
      {"an empty upper-case value gives way", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
       "example.com:443", "low:1"},
      {"HTTP_PROXY is not for this", {{"HTTP_PROXY", "http://plain:1"}}, "example.com:443", std::nullopt},
      {"no scheme", {{"HTTPS_PROXY", "proxy.example:3128"}}, "example.com:443", "proxy.example:3128"},
      {"IP address without scheme", {{"HTTPS_PROXY", "10.0.0.1:3128"}}, "example.com:443", "10.0.0.1:3128"},
      {"upper-case scheme", {{"HTTPS_PROXY", "HTTP://proxy.example:3128"}}, "example.com:443", "proxy.example:3128"},
      {"path ignored", {{"HTTPS_PROXY", "http://proxy.example:3128/some/path?q#f"}}, "example.com:443",
       "proxy.example:3128"},
      {"port 80 when none", {{"HTTPS_PROXY", "http://proxy.example"}}, "example.com:443", "proxy.example:80"},
      {"IPv6 proxy", {{"HTTPS_PROXY", "http://[::1]:3128"}}, "example.com:443", "[::1]:3128"},
      // The loopback rule.
      {"localhost with digits", kProxy, "localhost:50051", std::nullopt},
      {"localhost with an empty port", kProxy, "localhost:", std::nullopt},
      {"localhost without a port", kProxy, "localhost", std::nullopt},
      {"localhost in capitals", kProxy, "LOCALHOST:50051", std::nullopt},
      {"IPv4 loopback", kProxy, "127.1.2.3:50051", std::nullopt},
      {"IPv6 loopback", kProxy, "[::1]:50051", std::nullopt},
      {"localhost with letters is a host of its own", kProxy, "localhost:grpc", "proxy.example:3128"},
      {"localhost with a sign", kProxy, "localhost:-1", "proxy.example:3128"},
      {"NO_PROXY=localhost does not cover letters", with({{"NO_PROXY", "localhost"}}), "localhost:grpc",
       "proxy.example:3128"},
      {"NO_PROXY naming the whole address covers it", with({{"NO_PROXY", "localhost:grpc"}}), "localhost:grpc",
       std::nullopt},
      // NO_PROXY entries.
      {"everything", with({{"NO_PROXY", "*"}}), "example.com:443", std::nullopt},
      {"star among others", with({{"NO_PROXY", "a.test, *"}}), "example.com:443", std::nullopt},
      {"host name", with({{"NO_PROXY", "example.com"}}), "example.com:443", std::nullopt},
      {"host name covers subdomains", with({{"NO_PROXY", "example.com"}}), "www.example.com:443", std::nullopt},
      {"host name is no bare suffix", with({{"NO_PROXY", "example.com"}}), "notexample.com:443",
       "proxy.example:3128"},
      {"leading dot: subdomains", with({{"NO_PROXY", ".example.com"}}), "www.example.com:443", std::nullopt},
      {"leading dot: not the domain itself", with({{"NO_PROXY", ".example.com"}}), "example.com:443",
       "proxy.example:3128"},
      {"leading star dot", with({{"NO_PROXY", "*.example.com"}}), "www.example.com:443", std::nullopt},
      {"case and spaces", with({{"NO_PROXY", " x.test ,  Example.COM "}}), "EXAMPLE.com:443", std::nullopt},
      {"matching port", with({{"NO_PROXY", "example.com:8443"}}), "example.com:8443", std::nullopt},
      {"other port", with({{"NO_PROXY", "example.com:8443"}}), "example.com:443", "proxy.example:3128"},
      {"no port means 443", with({{"NO_PROXY", "example.com:443"}}), "example.com:", std::nullopt},
      {"IPv4 address", with({{"NO_PROXY", "10.1.2.3"}}), "10.1.2.3:80", std::nullopt},
      {"IPv4 address with port", with({{"NO_PROXY", "10.1.2.3:81"}}), "10.1.2.3:80", "proxy.example:3128"},
      {"IPv4 range", with({{"NO_PROXY", "10.0.0.0/8"}}), "10.200.0.1:80", std::nullopt},
      {"outside the IPv4 range", with({{"NO_PROXY", "10.0.0.0/8"}}), "11.0.0.1:80", "proxy.example:3128"},
      {"IPv6 address with port", with({{"NO_PROXY", "[2001:db8::1]:443"}}), "[2001:db8::1]:443", std::nullopt},
      {"bare IPv6 address", with({{"NO_PROXY", "2001:db8::1"}}), "[2001:db8::1]:443", std::nullopt},
      {"IPv6 range", with({{"NO_PROXY", "2001:db8::/32"}}), "[2001:db8:5::7]:1", std::nullopt},
      {"outside the IPv6 range", with({{"NO_PROXY", "2001:db8::/32"}}), "[2001:db9::7]:1", "proxy.example:3128"},
      {"a range is not a host name", with({{"NO_PROXY", "10.0.0.0/8"}}), "10.example:80", "proxy.example:3128"},
      {"lower-case no_proxy", with({{"no_proxy", "example.com"}}), "example.com:443", std::nullopt},
      {"NO_PROXY before no_proxy", with({{"NO_PROXY", "other.test"}, {"no_proxy", "example.com"}}),
       "example.com:443", "proxy.example:3128"},
      {"junk entries ignored", with({{"NO_PROXY", ",,:80, 10.0.0.0/99,[]"}}), "example.com:443",
       "proxy.example:3128"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<Proxy>> proxy = ProxyFor(c.address, LookupIn(c.env));
    ASSERT_TRUE(proxy.ok()) << proxy.status().ToString();
    ASSERT_EQ(proxy->has_value(), c.proxy.has_value());
    if (c.proxy) {
      EXPECT_EQ((*proxy)->address, *c.proxy);
    }
  }
}

TEST(ProxyForTest, TakesPercentDecodedCredentials) {
  const struct {
    const char* name;
    std::string url;
    std::string credentials;
  } kCases[] = {
      {"none", "http://proxy:1", ""},
      {"user and password", "http://user:secret@proxy:1", "user:secret"},
      {"escapes decoded", "http://us%65r:p%40ss%3Aword@proxy:1", "user:p@ss:word"},
      {"user alone", "http://user@proxy:1", "user:"},
      {"empty password", "http://user:@proxy:1", "user:"},
      {"an @ in the password splits at the last one", "http://user:p@ss@proxy:1", "user:p@ss"},
      {"no scheme", "user:secret@proxy:1", "user:secret"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<Proxy>> proxy = ProxyFor("example.com:443", LookupIn({{"HTTPS_PROXY", c.url}}));
    ASSERT_TRUE(proxy.ok()) << proxy.status().ToString();
    ASSERT_TRUE(proxy->has_value());
    EXPECT_EQ((*proxy)->address, "proxy:1");
    EXPECT_EQ((*proxy)->credentials, c.credentials);
  }
}

TEST(ProxyForTest, RejectsSettingsThatDoNotParseWithoutShowingCredentials) {
  const struct {
    const char* name;
    Env env;
    std::string error;
  } kCases[] = {
      {"TLS proxy", {{"HTTPS_PROXY", "https://user:secret@proxy:443"}},
       R"(invalid HTTPS_PROXY setting: unsupported proxy scheme "https")"},
      {"SOCKS proxy", {{"HTTPS_PROXY", "socks5://proxy:1080"}},
       R"(invalid HTTPS_PROXY setting: unsupported proxy scheme "socks5")"},
      {"letters port", {{"HTTPS_PROXY", "http://user:secret@proxy:abc"}},
       R"(invalid HTTPS_PROXY setting: invalid proxy port "abc")"},
      {"port too large", {{"HTTPS_PROXY", "http://proxy:65536"}},
       R"(invalid HTTPS_PROXY setting: invalid proxy port "65536")"},
      {"no host", {{"HTTPS_PROXY", "http://user:secret@:3128"}}, "invalid HTTPS_PROXY setting: no proxy host"},
      {"empty URL after the scheme", {{"HTTPS_PROXY", "http://"}}, "invalid HTTPS_PROXY setting: no proxy host"},
      {"space in the host", {{"HTTPS_PROXY", "http://pro xy:1"}},
       R"(invalid HTTPS_PROXY setting: invalid proxy host "pro xy")"},
      {"unclosed IPv6 bracket", {{"HTTPS_PROXY", "http://[::1:3128"}},
       "invalid HTTPS_PROXY setting: missing ']' in proxy host"},
      {"bracketed name", {{"HTTPS_PROXY", "http://[proxy]:1"}},
       R"(invalid HTTPS_PROXY setting: invalid proxy host "[proxy]")"},
      {"bad escape in the password", {{"HTTPS_PROXY", "http://user:se%zzcret@proxy:1"}},
       "invalid HTTPS_PROXY setting: invalid URL escape in the proxy's user information"},
      {"control character", {{"HTTPS_PROXY", "http://user:secret@proxy:1\n"}},
       "invalid HTTPS_PROXY setting: control character in proxy URL"},
      {"named after the variable read", {{"https_proxy", "socks5://user:secret@proxy:1"}},
       R"(invalid https_proxy setting: unsupported proxy scheme "socks5")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<Proxy>> proxy = ProxyFor("example.com:443", LookupIn(c.env));
    ASSERT_FALSE(proxy.ok());
    EXPECT_FALSE(proxy.status().is_rpc());
    EXPECT_EQ(proxy.status().ToString(), c.error);
    EXPECT_EQ(proxy.status().ToString().find("secret"), std::string::npos);
  }
}

TEST(ProxyForTest, ReadsNoSettingWhenNoProxyCanApply) {
  const Env bad = {{"HTTPS_PROXY", "socks5://proxy:1"}};
  Result<std::optional<Proxy>> loopback = ProxyFor("localhost:50051", LookupIn(bad));
  ASSERT_TRUE(loopback.ok()) << loopback.status().ToString();
  EXPECT_FALSE(loopback->has_value());

  Env excluded = bad;
  excluded["NO_PROXY"] = "example.com";
  Result<std::optional<Proxy>> bypassed = ProxyFor("example.com:443", LookupIn(excluded));
  ASSERT_TRUE(bypassed.ok()) << bypassed.status().ToString();
  EXPECT_FALSE(bypassed->has_value());
}

// Sets process environment variables for one test and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name, old->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(ProxyForTest, ReadsTheProcessEnvironmentByDefault) {
  ScopedEnv env({{"HTTPS_PROXY", nullptr}, {"https_proxy", "http://from-env:8080"}, {"NO_PROXY", nullptr},
                 {"no_proxy", "skip.test"}});
  Result<std::optional<Proxy>> proxy = ProxyFor("example.com:443");
  ASSERT_TRUE(proxy.ok()) << proxy.status().ToString();
  ASSERT_TRUE(proxy->has_value());
  EXPECT_EQ((*proxy)->address, "from-env:8080");
  Result<std::optional<Proxy>> skipped = ProxyFor("skip.test:443");
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->has_value());
}

// ---- OpenTunnel --------------------------------------------------------------

// A proxy on a loopback port that takes one connection, reads the request head,
// writes `answer` piece by piece, then (unless `close_after`) keeps the
// connection until the client closes it. Every wait is bounded by 5 s.
class FakeProxy {
 public:
  explicit FakeProxy(std::vector<std::string> answer, bool close_after = false)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener_.fd(), 1), 0);
    EXPECT_EQ(getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this, answer = std::move(answer), close_after] { Serve(answer, close_after); });
  }
  ~FakeProxy() {
    if (thread_.joinable()) thread_.join();
  }

  const std::string& address() const { return address_; }

  // Everything the client sent before the proxy answered; waits for the proxy to finish.
  std::string TakeRequest() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  bool WaitReadable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
  }

  void Serve(const std::vector<std::string>& answer, bool close_after) {
    if (!WaitReadable(listener_.fd())) return;
    Socket conn(accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos && WaitReadable(conn.fd())) {
      const ssize_t n = recv(conn.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request_.append(buffer, static_cast<size_t>(n));
    }
    for (const std::string& piece : answer) {
      if (send(conn.fd(), piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return;
    }
    if (close_after) return;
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
  while (out.size() < want && WaitFor(socket.fd(), POLLIN, Clock::now() + 5s, -1) == WaitResult::kReady) {
    const ssize_t n = recv(socket.fd(), buffer, std::min(sizeof buffer, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Socket DialProxy(const FakeProxy& proxy) {
  Result<Socket> socket = DialTcp(proxy.address(), Clock::now() + 5s);
  EXPECT_TRUE(socket.ok()) << socket.status().ToString();
  return socket.ok() ? std::move(*socket) : Socket();
}

// The server's first HTTP/2 bytes, sent right behind the proxy's answer.
const std::string kTunnelled = "\0\0\0\x04\0\0\0\0\0"s + "after the head";

TEST(OpenTunnelTest, SendsTheConnectRequestAndLeavesTunnelBytesUnread) {
  FakeProxy fake({"HTTP/1.1 200 Connection established\r\n\r\n" + kTunnelled});
  Socket socket = DialProxy(fake);
  Status status = OpenTunnel(socket, {fake.address(), ""}, "localhost:grpc", Clock::now() + 5s);
  ASSERT_TRUE(status.ok()) << status.ToString();
  EXPECT_EQ(ReadUpTo(socket, kTunnelled.size()), kTunnelled);
  socket.Close();
  EXPECT_EQ(fake.TakeRequest(), "CONNECT localhost:grpc HTTP/1.1\r\nHost: localhost:grpc\r\n\r\n");
}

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
    EXPECT_EQ(ReadUpTo(socket, kTunnelled.size()), kTunnelled) << "not one tunnelled byte may be taken";
  }
}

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
    Status status = OpenTunnel(socket, {fake.address(), "user:secret"}, "example.com:443", Clock::now() + 5s);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.is_rpc());
    EXPECT_EQ(status.ToString(), "proxy " + fake.address() + ": CONNECT: " + c.reason);
    EXPECT_EQ(status.ToString().find("secret"), std::string::npos);
    EXPECT_EQ(status.ToString().find("dXNlcjpzZWNyZXQ"), std::string::npos);
  }
}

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
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    Status status = OpenTunnel(socket, {silent.address(), ""}, "example.com:443", Clock::now() + 30s, wake[0]);
    EXPECT_EQ(status.ToString(), "proxy " + silent.address() + ": CONNECT: operation was canceled");
    close(wake[0]);
    close(wake[1]);
  }
}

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
    socket.Close();
    EXPECT_EQ(fake.TakeRequest(), "") << "nothing is sent";
  }
}

}  // namespace
}  // namespace vantrel::grpc::internal
