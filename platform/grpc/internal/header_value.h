// The encodings of gRPC header field values: the "grpc-timeout" the client sends,
// and the decimal numbers and percent-encoded text the server sends back (its
// base64 is base64.h's). The percent escapes serve the target and the proxy URL too.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_HEADER_VALUE_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_HEADER_VALUE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace vantrel::grpc::internal {

// The "grpc-timeout" value for `left` (> 0): the first of the units n, u, m, S,
// M whose count, `left` divided by the unit and rounded up, has at most eight
// digits, else hours ("H"); the count in decimal, then the unit's letter.
std::string EncodeTimeout(std::chrono::nanoseconds left);

// A decimal number that fits a signed 32-bit value, with an optional sign.
// Fails with a plain error: `parsing "TEXT": invalid syntax` or
// `parsing "TEXT": value out of range` (TEXT through Quote()'s escaping).
Result<int32_t> ParseInt32(std::string_view text);

// Decodes each "%XX" (two hexadecimal digits) of `text` to its byte; a "%" not
// followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text);

// The first "%" in `text` not followed by two hexadecimal digits, with at most
// the two bytes after it (what an "invalid URL escape" message shows); empty
// when every escape is whole.
std::string_view FirstBadEscape(std::string_view text);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_HEADER_VALUE_H_
