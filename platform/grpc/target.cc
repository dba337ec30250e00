#include "platform/grpc/internal/target.h"

#include <string>

#include "platform/base/format.h"
#include "platform/base/hex.h"
#include "platform/base/quote.h"
#include "platform/grpc/internal/header_value.h"

namespace vantrel::grpc::internal {
namespace {

// Targets without a scheme of their own are read under this one; it names no
// resolver, so the path is the address to dial.
constexpr std::string_view kCanonicalPrefix = "passthrough:///";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// RFC 3986's unreserved and sub-delims characters, ':', '@', '[' and ']'
// pass unchanged into ":authority"; every other byte goes as %XX.
bool AllowedInAuthority(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!$&'()*+,-.:;=[]_~@").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

std::string EncodeAuthority(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (unsigned char c : address) {
    if (AllowedInAuthority(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      AppendHex(out, c, 2, HexCase::kUpper);
    }
  }
  return out;
}

}  // namespace

Result<Target> ParseTarget(std::string_view target) {
  std::string canonical;
  canonical.reserve(kCanonicalPrefix.size() + target.size());
  canonical.append(kCanonicalPrefix).append(target);
  auto fail = [&canonical](std::string_view reason) {
    return Status::Plain(Format("parse %q: %s", {canonical, reason}));
  };

  for (unsigned char c : target) {
    if (IsControl(c)) return fail("net/url: invalid control character in URL");
  }

  // The raw '#' starts the fragment; before it, the raw '?' starts the query.
  // Both cut before any decoding, so an escaped %3F or %23 does not cut.
  std::string_view rest = target;
  std::string_view fragment;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::string_view path = rest.substr(0, rest.find('?'));  // the query goes unchecked

  for (std::string_view part : {path, fragment}) {
    if (std::string_view bad = FirstBadEscape(part); !bad.empty()) {
      return fail(Format("invalid URL escape %q", {bad}));
    }
  }

  Target parsed;
  parsed.dial_address = PercentDecode(path);
  parsed.authority = EncodeAuthority(parsed.dial_address);
  return parsed;
}

}  // namespace vantrel::grpc::internal
