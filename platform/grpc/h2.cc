/*
 * Builds and reads the pieces of HTTP/2 framing that the transport needs. It parses the 9-byte
 * frame header, names frame types and error codes for error messages, maps a stream reset's error
 * code to a call's status code, and serializes a client GOAWAY frame. Each function stands alone,
 * with no shared state.
 */
#include "platform/grpc/internal/h2.h"

#include <cstdio>

namespace vantrel::grpc::internal::h2 {
namespace {

std::string Hex(const char* prefix, uint32_t value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s0x%x", prefix, value);
  return buffer;
}

void PutUint32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

}  // namespace

// `b` must hold at least nine bytes. Length is 24-bit big-endian and the stream id's reserved top
// bit is masked off: bytes 00 00 08 07 00 00 00 00 00 give length 8, type 7, stream 0.
FrameHeader ParseFrameHeader(const uint8_t* b) {
  return FrameHeader{
      .length = uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2],
      .type = b[3],
      .flags = b[4],
      .stream_id = (uint32_t{b[5]} << 24 | uint32_t{b[6]} << 16 | uint32_t{b[7]} << 8 | b[8]) & 0x7fffffffu,
  };
}

std::string FrameTypeName(uint8_t type) {
  static constexpr const char* kNames[] = {
      "DATA", "HEADERS", "PRIORITY", "RST_STREAM", "SETTINGS", "PUSH_PROMISE", "PING", "GOAWAY", "WINDOW_UPDATE",
      "CONTINUATION",
  };
  // Only types 0 to 9 have names; type 10 gives "unknown frame type 0xa".
  if (type < std::size(kNames)) return kNames[type];
  return Hex("unknown frame type ", type);
}

std::string ErrorCodeName(uint32_t code) {
  static constexpr const char* kNames[] = {
      "NO_ERROR",      "PROTOCOL_ERROR",    "INTERNAL_ERROR", "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT",
      "STREAM_CLOSED", "FRAME_SIZE_ERROR",  "REFUSED_STREAM", "CANCEL",             "COMPRESSION_ERROR",
      "CONNECT_ERROR", "ENHANCE_YOUR_CALM", "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
  };
  // Codes 0 to 13 have names; anything larger is shown in hex.
  if (code < std::size(kNames)) return kNames[code];
  return Hex("unknown error code ", code);
}

Code ResetStatusCode(uint32_t code) {
  switch (code) {
    case kNoError:
    case kProtocolError:
    case kInternalError:
    case kSettingsTimeout:
    case kStreamClosed:
    case kFrameSizeError:
    case kCompressionError:
    case kConnectError:
    case kHttp11Required:
      return Code::kInternal;
    case kFlowControlError:
    case kEnhanceYourCalm:
      return Code::kResourceExhausted;
    case kRefusedStream:
      return Code::kUnavailable;
    case kCancel:
      return Code::kCanceled;
    case kInadequateSecurity:
      return Code::kPermissionDenied;
  }
  // Codes outside the listed ones, e.g. 0xe, become kUnknown.
  return Code::kUnknown;
}

// The payload is 8 bytes (last stream id, error code) plus `debug_data`, so "client transport
// shutdown" (25 bytes) gives length 33.
std::string GoawayFrame(uint32_t last_stream_id, uint32_t error_code, std::string_view debug_data) {
  const uint32_t length = 8 + static_cast<uint32_t>(debug_data.size());
  std::string frame;
  frame.reserve(kFrameHeaderSize + length);
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  frame.push_back(0x7);  // GOAWAY
  frame.push_back(0);    // no flags
  PutUint32(frame, 0);   // stream 0
  PutUint32(frame, last_stream_id & 0x7fffffffu);
  PutUint32(frame, error_code);
  frame.append(debug_data);
  return frame;
}

}  // namespace vantrel::grpc::internal::h2
