#include "platform/grpc/internal/message_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::grpc::internal {
namespace {

TEST(MessagePrefixTest, EncodesTheLengthBigEndianBehindAZeroFlag) {
  const struct {
    const char* name;
    uint32_t length;
    std::string want;
  } kCases[] = {
      {"empty payload", 0, std::string("\0\0\0\0\0", 5)},
      {"the request", 7, std::string("\0\0\0\0\x07", 5)},
      {"each byte in its place", 0x01020304, std::string("\0\x01\x02\x03\x04", 5)},
      {"the largest length", 0xffffffff, std::string("\0\xff\xff\xff\xff", 5)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto prefix = EncodeMessagePrefix(c.length);
    EXPECT_EQ(std::string(prefix.begin(), prefix.end()), c.want);
  }
}

TEST(MessagePrefixTest, ParsesTheFlagAndTheLengthAsTheyStand) {
  const struct {
    const char* name;
    uint8_t bytes[kMessagePrefixSize];
    uint8_t flag;
    uint32_t length;
  } kCases[] = {
      {"empty payload", {0, 0, 0, 0, 0}, 0, 0},
      {"each byte in its place", {0, 0x01, 0x02, 0x03, 0x04}, 0, 0x01020304},
      {"high bytes are not sign-extended", {0, 0x80, 0xff, 0x00, 0xfe}, 0, 0x80ff00fe},
      {"compressed", {1, 0, 0, 0, 9}, 1, 9},
      {"a flag of no meaning is passed on", {0xff, 0, 0, 1, 0}, 0xff, 256},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const MessagePrefix got = ParseMessagePrefix(c.bytes);
    EXPECT_EQ(got.flag, c.flag);
    EXPECT_EQ(got.length, c.length);
  }
}

}  // namespace
}  // namespace vantrel::grpc::internal
