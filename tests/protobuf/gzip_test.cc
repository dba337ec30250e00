// The stored-block gzip wrapper at the edges of its block rule, read back by zlib.
#include "platform/protobuf/gzip.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

using namespace std::string_view_literals;

// Decodes one gzip stream with zlib (16 + MAX_WBITS selects the gzip wrapper) and expects it to
// end with all input used. One spare byte past room lets output longer than expected be written
// and then fail the caller's comparison instead of being cut to fit.
std::string Inflate(std::string_view gz, size_t room) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(room + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // one member, nothing behind it
  // total_out trims the unused room, so a short output compares unequal.
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// 65534 fits one block; 65535 and 65536 put a second header at 10 + 5 + 65535; 2 * 65535 + 7 needs
// three.
TEST(GzipStored, FollowsTheBlockRuleAtItsEdges) {
  const struct {
    size_t n;
    // Each block as (offset of its header, header bytes).
    std::vector<std::pair<size_t, std::string_view>> blocks;
  } kCases[] = {
      {0, {{10, "\x01\x00\x00\xff\xff"sv}}},
      {1, {{10, "\x01\x01\x00\xfe\xff"sv}}},
      {230, {{10, "\x01\xe6\x00\x19\xff"sv}}},
      {65534, {{10, "\x01\xfe\xff\x01\x00"sv}}},
      {65535, {{10, "\x00\xff\xff\x00\x00"sv}, {10 + 5 + 65535, "\x01\x00\x00\xff\xff"sv}}},
      {65536, {{10, "\x00\xff\xff\x00\x00"sv}, {10 + 5 + 65535, "\x01\x01\x00\xfe\xff"sv}}},
      {2 * 65535 + 7,
       {{10, "\x00\xff\xff\x00\x00"sv}, {15 + 65535, "\x00\xff\xff\x00\x00"sv}, {20 + 2 * 65535, "\x01\x07\x00\xf8\xff"sv}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    std::string in(c.n, '\0');
    for (size_t i = 0; i < c.n; ++i) in[i] = static_cast<char>(i * 31 + 7);
    const std::string gz = GzipStored(in);
    // A 10-byte header, one 5-byte block header and an 8-byte trailer make 23, and each full 65535
    // adds a header, so n = 65536 gives 65564.
    ASSERT_EQ(gz.size(), c.n + 23 + 5 * (c.n / 65535));
    EXPECT_EQ(gz.substr(0, 10), "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"sv);
    for (const auto& [offset, header] : c.blocks) EXPECT_EQ(gz.substr(offset, 5), header);
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
    // The trailer is the input's CRC-32 and then its length, each 4 bytes little-endian.
    EXPECT_EQ(gz.substr(gz.size() - 8, 4), testing::wire::LittleEndian(crc, 4));
    EXPECT_EQ(gz.substr(gz.size() - 4), testing::wire::LittleEndian(c.n, 4));
    EXPECT_EQ(Inflate(gz, c.n), in);
  }
}

TEST(GzipStored, ReservesTheExactLength) {
  const std::string gz = GzipStored(std::string(70000, 'a'));
  EXPECT_EQ(gz.size(), 70000u + 23 + 5);
  // Equal capacity shows one reservation at the final length, with no growth slack.
  EXPECT_EQ(gz.capacity(), gz.size());
}

}  // namespace
}  // namespace vantrel::protobuf
