#include "platform/grpc/internal/proxy.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::grpc::internal {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup LookupIn(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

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

}  // namespace
}  // namespace vantrel::grpc::internal
