// The five bytes in front of every gRPC message on a stream: the compressed
// flag, then the payload's length, four bytes big-endian. Bytes only, no checks.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_MESSAGE_PREFIX_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_MESSAGE_PREFIX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::grpc::internal {

inline constexpr size_t kMessagePrefixSize = 5;

struct MessagePrefix {
  uint8_t flag = 0;     // 0: the payload is as it stands; 1: compressed; any other value is malformed
  uint32_t length = 0;  // the payload's length in bytes
};

// The prefix of an uncompressed payload of `length` bytes (this client never
// compresses what it sends).
std::array<char, kMessagePrefixSize> EncodeMessagePrefix(uint32_t length);

// Reads the flag and the length; judging them is the caller's part.
MessagePrefix ParseMessagePrefix(std::span<const uint8_t, kMessagePrefixSize> bytes);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_MESSAGE_PREFIX_H_
