/*
 * Converts the five-byte gRPC message prefix, a flag byte followed by a big-endian 32-bit length;
 * for example, length 300 encodes as 0, 0, 0, 1, 44.
 */
#include "platform/grpc/internal/message_prefix.h"

namespace vantrel::grpc::internal {

std::array<char, kMessagePrefixSize> EncodeMessagePrefix(uint32_t length) {
  return {0, static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

MessagePrefix ParseMessagePrefix(std::span<const uint8_t, kMessagePrefixSize> bytes) {
  return {bytes[0], uint32_t{bytes[1]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 8 | bytes[4]};
}

}  // namespace vantrel::grpc::internal
