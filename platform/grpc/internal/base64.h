// Standard base64 (RFC 4648 section 4, the "+/" alphabet) both ways: encoding
// the proxy's credentials, decoding the server's "-bin" header values.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_BASE64_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_BASE64_H_

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace vantrel::grpc::internal {

// `bytes` in standard base64, padded with "=" to a multiple of four characters.
std::string EncodeBase64(std::string_view bytes);

// Decodes standard base64 with padding when the length is a multiple of four,
// without padding otherwise. Fails with the plain error "illegal base64 data
// at input byte N".
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_BASE64_H_
