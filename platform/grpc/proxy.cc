#include "platform/grpc/internal/proxy.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/base/quote.h"
#include "platform/grpc/internal/header_value.h"

namespace vantrel::grpc::internal {
namespace {

// The port of a proxy URL that names none, as for any http:// URL.
constexpr std::string_view kDefaultProxyPort = "80";
// The port of the tunnelled address when it has no numeric one, as for https.
constexpr std::string_view kDefaultTargetPort = "443";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a short run of decimal digits; none for anything else.
std::optional<int> SmallNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !IsDigits(digits)) return std::nullopt;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first non-empty value of the upper-case name, then the lower-case one.
struct Setting {
  const char* name = nullptr;
  std::string value;
};
Setting ReadSetting(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> value;
    if (env) {
      value = env(name);
    } else if (const char* raw = getenv(name)) {
      value = raw;
    }
    if (value && !value->empty()) return {name, std::move(*value)};
  }
  return {};
}

// An IP address in 16-byte form (IPv4 as ::ffff:a.b.c.d), from its text.
using Ip = std::array<unsigned char, 16>;
std::optional<Ip> ParseIp(std::string_view text) {
  const std::string s(text);
  Ip ip{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(&ip[12], &v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool IsLoopback(const Ip& ip) {
  static constexpr Ip kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool v4 = std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                  ip[10] == 0xff && ip[11] == 0xff;
  return ip == kV6Loopback || (v4 && ip[12] == 127);
}

bool PrefixMatches(const Ip& a, const Ip& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// One NO_PROXY entry: "*", an IP address or CIDR range, or a host name or
// domain, each but "*" and CIDR with an optional ":port".
struct NoProxyEntry {
  enum Kind { kAll, kIp, kCidr, kDomain } kind = kAll;
  Ip ip{};
  int prefix_bits = 0;
  std::string domain;       // with a leading '.'
  bool match_bare = false;  // "example.com" also matches the host example.com itself
  std::string port;         // empty: any port
};

std::optional<NoProxyEntry> ParseNoProxyEntry(std::string_view raw) {
  const std::string entry = Lower(Trim(raw));
  if (entry.empty()) return std::nullopt;
  NoProxyEntry out;
  if (entry == "*") return out;

  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    const std::string_view bits = std::string_view(entry).substr(slash + 1);
    std::optional<Ip> ip = ParseIp(std::string_view(entry).substr(0, slash));
    const bool v4 = entry.find(':') == std::string::npos;
    const std::optional<int> n = SmallNumber(bits);
    if (!ip || !n || *n > (v4 ? 32 : 128)) return std::nullopt;
    out.kind = NoProxyEntry::kCidr;
    out.ip = *ip;
    out.prefix_bits = v4 ? 96 + *n : *n;
    return out;
  }

  // "host:port" or "[v6]:port" when the part after the last colon is a port;
  // otherwise the whole entry is the host (a bare IPv6 address included).
  std::string_view host = entry;
  if (size_t colon = entry.rfind(':'); colon != std::string::npos) {
    const std::string_view before = std::string_view(entry).substr(0, colon);
    const std::string_view port = std::string_view(entry).substr(colon + 1);
    const bool bracketed = before.size() >= 2 && before.front() == '[' && before.back() == ']';
    if (IsDigits(port) && !port.empty() && (bracketed || before.find(':') == std::string_view::npos)) {
      host = bracketed ? before.substr(1, before.size() - 2) : before;
      out.port = std::string(port);
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  if (std::optional<Ip> ip = ParseIp(host)) {
    out.kind = NoProxyEntry::kIp;
    out.ip = *ip;
    return out;
  }
  if (host.substr(0, 2) == "*.") host.remove_prefix(1);
  out.kind = NoProxyEntry::kDomain;
  out.match_bare = host.front() != '.';
  out.domain = out.match_bare ? std::string(".").append(host) : std::string(host);
  return out;
}

bool Matches(const NoProxyEntry& entry, std::string_view host, const std::optional<Ip>& ip,
             std::string_view port) {
  switch (entry.kind) {
    case NoProxyEntry::kAll:
      return true;
    case NoProxyEntry::kCidr:
      return ip && PrefixMatches(*ip, entry.ip, entry.prefix_bits);
    case NoProxyEntry::kIp:
      return ip && *ip == entry.ip && (entry.port.empty() || entry.port == port);
    case NoProxyEntry::kDomain:
      if (host.ends_with(entry.domain) ||
          (entry.match_bare && host == std::string_view(entry.domain).substr(1))) {
        return entry.port.empty() || entry.port == port;
      }
      return false;
  }
  return false;
}

bool Bypassed(std::string_view no_proxy, std::string_view host, std::string_view port) {
  const std::optional<Ip> ip = ParseIp(host);
  while (!no_proxy.empty()) {
    const size_t comma = no_proxy.find(',');
    const std::string_view raw = no_proxy.substr(0, comma);
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (std::optional<NoProxyEntry> entry = ParseNoProxyEntry(raw); entry && Matches(*entry, host, ip, port)) {
      return true;
    }
  }
  return false;
}

bool IsHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Reads a proxy URL, "http://[user[:password]@]host[:port][/...]" or the
// same without "http://". Error texts never hold the user information.
Result<Proxy> ParseProxyUrl(std::string_view url, const char* variable) {
  auto fail = [variable](std::string_view reason) {
    return Status::Plain("invalid " + std::string(variable) + " setting: " + std::string(reason));
  };
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return fail("control character in proxy URL");
  }
  std::string_view rest = url;
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string scheme = Lower(rest.substr(0, sep));
    const bool is_scheme = !scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z' &&
                           std::all_of(scheme.begin(), scheme.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                           });
    if (is_scheme) {
      // Only a plain-text proxy is spoken to: an https:// or socks5:// proxy
      // would get the credentials and the tunnel request in the clear.
      if (scheme != "http") return fail("unsupported proxy scheme " + Quote(scheme));
      rest.remove_prefix(sep + 3);
    }
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  Proxy proxy;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const size_t colon = userinfo.find(':');
    const std::string_view user = userinfo.substr(0, colon);
    const std::string_view password = colon == std::string_view::npos ? "" : userinfo.substr(colon + 1);
    if (!FirstBadEscape(userinfo).empty()) return fail("invalid URL escape in the proxy's user information");
    if (!userinfo.empty()) proxy.credentials = PercentDecode(user) + ":" + PercentDecode(password);
  }

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in proxy host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("invalid proxy host " + Quote(authority));
    if (!after.empty()) port = after.substr(1);
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (!ParseIp(inside) || inside.find(':') == std::string_view::npos) {
      return fail("invalid proxy host " + Quote(host));
    }
  } else {
    if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!std::all_of(host.begin(), host.end(), IsHostNameByte)) return fail("invalid proxy host " + Quote(host));
  }
  if (host.empty()) return fail("no proxy host");
  if (const std::optional<int> n = SmallNumber(port); !port.empty() && (!n || *n > 65535)) {
    return fail("invalid proxy port " + Quote(port));
  }
  proxy.address = std::string(host) + ":" + std::string(port.empty() ? kDefaultProxyPort : port);
  return proxy;
}

}  // namespace

Result<std::optional<Proxy>> ProxyFor(std::string_view dial_address, const EnvLookup& env) {
  // The host and port as an https:// URL's host part splits them: only a
  // port part that is empty or digits is taken off; anything else stays in
  // the host, so "localhost:grpc" is a host of its own that is not loopback.
  std::string_view host = dial_address;
  std::string_view port;
  if (size_t colon = dial_address.rfind(':'); colon != std::string_view::npos &&
                                              IsDigits(dial_address.substr(colon + 1))) {
    host = dial_address.substr(0, colon);
    port = dial_address.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string lower_host = Lower(Trim(host));
  if (lower_host == "localhost") return std::optional<Proxy>();
  if (std::optional<Ip> ip = ParseIp(lower_host); ip && IsLoopback(*ip)) return std::optional<Proxy>();

  const Setting https_proxy = ReadSetting(env, "HTTPS_PROXY", "https_proxy");
  if (https_proxy.value.empty()) return std::optional<Proxy>();
  const Setting no_proxy = ReadSetting(env, "NO_PROXY", "no_proxy");
  if (Bypassed(no_proxy.value, lower_host, port.empty() ? kDefaultTargetPort : port)) {
    return std::optional<Proxy>();
  }
  Result<Proxy> proxy = ParseProxyUrl(https_proxy.value, https_proxy.name);
  if (!proxy.ok()) return proxy.status();
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace vantrel::grpc::internal
