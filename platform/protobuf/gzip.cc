/*
 * Writes the gzip member by hand with no compression: fixed header, the input copied into stored
 * deflate blocks, then the CRC-32 and length trailer.
 */
#include "platform/protobuf/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace vantrel::protobuf {
namespace {

// The largest stored block, as a block's LEN field is 16 bits.
constexpr size_t kMaxBlock = 65535;

void AppendLittleEndian(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// zlib's CRC-32 takes at most UINT_MAX bytes a call.
uint32_t Crc32(std::string_view in) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!in.empty()) {
    // Chunks of 2^30 bytes keep each length within uInt.
    const auto n = static_cast<uInt>(std::min<size_t>(in.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), n);
    in.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

std::string GzipStored(std::string_view in) {
  const size_t n = in.size();
  const uint32_t crc = Crc32(in);
  std::string out;
  // Example: n = 131070 gives two full blocks and an empty last one, so 131070 + 23 + 5 * 2 =
  // 131103 bytes.
  out.reserve(n + 23 + 5 * (n / kMaxBlock));
  out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  while (true) {
    const bool last = in.size() < kMaxBlock;
    const auto len = static_cast<uint16_t>(last ? in.size() : kMaxBlock);
    out.push_back(last ? '\x01' : '\x00');
    AppendLittleEndian(out, len, 2);
    AppendLittleEndian(out, static_cast<uint16_t>(~len), 2);
    out.append(in.substr(0, len));
    in.remove_prefix(len);
    if (last) break;
  }
  AppendLittleEndian(out, crc, 4);
  AppendLittleEndian(out, static_cast<uint32_t>(n), 4);  // ISIZE: n mod 2^32
  return out;
}

}  // namespace vantrel::protobuf
