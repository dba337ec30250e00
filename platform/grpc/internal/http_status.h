// HTTP status codes as a gRPC client reads them off a reply that is not gRPC's:
// the standard reason phrase and the gRPC code each status maps to.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_HTTP_STATUS_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_HTTP_STATUS_H_

#include <cstdint>
#include <string_view>

#include "platform/base/status.h"

namespace vantrel::grpc::internal {

// The reason phrase registered for `status` (RFC 9110 and the IANA HTTP status
// code registry), e.g. "Service Unavailable" for 503; empty for a number
// without one.
std::string_view ReasonPhrase(int32_t status);

// gRPC's published mapping of HTTP status codes: 400 Internal, 401
// Unauthenticated, 403 PermissionDenied, 404 Unimplemented, 429, 502, 503 and
// 504 Unavailable, every other number (200 included) Unknown.
Code HttpStatusToCode(int32_t status);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_HTTP_STATUS_H_
