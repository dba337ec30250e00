// HTTP/2 wire vocabulary shared by the connection and the transport: the frame
// header, the names of frame types and error codes, and the client's own GOAWAY.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_H2_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_H2_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace vantrel::grpc::internal::h2 {

inline constexpr size_t kFrameHeaderSize = 9;
inline constexpr uint8_t kDataFrame = 0x0;
inline constexpr uint8_t kHeadersFrame = 0x1;
inline constexpr uint8_t kSettingsFrame = 0x4;
inline constexpr uint8_t kPushPromiseFrame = 0x5;
inline constexpr uint8_t kContinuationFrame = 0x9;
inline constexpr uint8_t kEndHeadersFlag = 0x4;

// Error codes of RFC 9113, section 7.
enum ErrorCode : uint32_t {
  kNoError = 0x0,
  kProtocolError = 0x1,
  kInternalError = 0x2,
  kFlowControlError = 0x3,
  kSettingsTimeout = 0x4,
  kStreamClosed = 0x5,
  kFrameSizeError = 0x6,
  kRefusedStream = 0x7,
  kCancel = 0x8,
  kCompressionError = 0x9,
  kConnectError = 0xa,
  kEnhanceYourCalm = 0xb,
  kInadequateSecurity = 0xc,
  kHttp11Required = 0xd,
};

struct FrameHeader {
  uint32_t length;
  uint8_t type;
  uint8_t flags;
  uint32_t stream_id;
};

// Reads the 9-byte frame header at `bytes` (at least 9 bytes long).
FrameHeader ParseFrameHeader(const uint8_t* bytes);

// "DATA", "HEADERS", ... as RFC 9113 names the frame types; "unknown frame
// type 0xNN" for the rest.
std::string FrameTypeName(uint8_t type);

// "NO_ERROR", "PROTOCOL_ERROR", ... as RFC 9113 spells them; "unknown error
// code 0xN" (lower-case hex) for a number without a name. Users read these
// in status texts; keep them exact.
std::string ErrorCodeName(uint32_t code);

// The gRPC code of a call whose stream the server reset with `code`. CANCEL
// gives kCanceled here; the caller turns it into kDeadlineExceeded when the
// call's deadline has passed.
Code ResetStatusCode(uint32_t code);

// A complete GOAWAY frame (stream 0, no flags): the last-stream identifier,
// the error code and the debug data. The client writes this one itself,
// since libnghttp2 refuses an odd last-stream identifier from a client.
std::string GoawayFrame(uint32_t last_stream_id, uint32_t error_code, std::string_view debug_data);

}  // namespace vantrel::grpc::internal::h2

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_H2_H_
