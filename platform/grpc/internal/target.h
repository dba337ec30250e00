// The connection's target: parsed as the URI "passthrough:///" + target, it gives
// the address to dial and the ":authority" of every request.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_TARGET_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_TARGET_H_

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace vantrel::grpc::internal {

struct Target {
  std::string dial_address;  // host:port, percent-decoded, cut at the first '?' or '#'
  std::string authority;     // dial_address with bytes outside the allowed set as %XX
};

// Fails, with the plain error `parse "passthrough:///TARGET": REASON` (the
// canonical target quoted with Quote()), for an ASCII control character
// anywhere or a '%' not followed by two hex digits outside the query part.
Result<Target> ParseTarget(std::string_view target);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_TARGET_H_
