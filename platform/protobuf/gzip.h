// Wrapping bytes as one gzip member of stored (uncompressed) deflate blocks.
#ifndef VANTREL_PLATFORM_PROTOBUF_GZIP_H_
#define VANTREL_PLATFORM_PROTOBUF_GZIP_H_

#include <string>
#include <string_view>

namespace vantrel::protobuf {

// The gzip member (RFC 1952) of `in`: the fixed header 1f 8b 08 00 00 00 00 00
// 00 ff (no time, no name, operating system 255, so the result is the same on
// every machine), stored blocks (RFC 1951 3.2.4) of 65535 bytes while 65535 or
// more remain, then a last block of the 0 to 65534 bytes left (an empty last
// block when the length is a multiple of 65535, zero included), and the trailer
// CRC-32 and length mod 2^32, least significant byte first. The result is
// n + 23 + 5 * floor(n / 65535) bytes, reserved once and never regrown.
std::string GzipStored(std::string_view in);

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_GZIP_H_
