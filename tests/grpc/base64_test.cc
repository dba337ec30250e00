/*
 * Tests standard base64 using the '+' and '/' alphabet. Encoding always pads to a multiple of four
 * characters. Decoding accepts input with or without padding and reports, in its error text, the
 * offset of the first byte it rejects. Round trips over slices of all byte values check that
 * decoding restores exactly what was encoded.
 */
#include "platform/grpc/internal/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::grpc::internal {
namespace {

// Every 3 input bytes become 4 characters. For "h" (0x68, bits 011010 00), the first six bits give
// 26, 'a'; the last two bits padded with zeros give 0, 'A'; and two '=' fill the group.
TEST(EncodeBase64Test, PadsToWholeGroupsOfFour) {
  const struct {
    std::string in;
    const char* want;
  } kCases[] = {
      {"", ""},
      {"h", "aA=="},
      {"hi", "aGk="},
      {"hello!", "aGVsbG8h"},
      {"user:secret", "dXNlcjpzZWNyZXQ="},
      {"\xfb\xff\xbf", "+/+/"},  // the standard alphabet's last two characters
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeBase64(c.in), c.want);
  }
}

TEST(EncodeBase64Test, DecodesBackToTheSameBytes) {
  std::string all;
  // Bytes 0 to 255 in order, so the longest slice holds every byte value once.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The sizes cover empty input, lengths 1 to 4 (remainders 1, 2 and 0 modulo 3, then a second
  // group), and the longest slices.
  for (size_t size : {0, 1, 2, 3, 4, 255, 256}) {
    SCOPED_TRACE(size);
    const std::string in = all.substr(0, size);
    Result<std::string> back = DecodeBase64(EncodeBase64(in));
    ASSERT_TRUE(back.ok()) << back.status().ToString();
    EXPECT_EQ(*back, in);
  }
}

TEST(DecodeBase64Test, PaddedOrUnpadded) {
  const struct {
    const char* in;
    const char* want;
  } kGood[] = {
      {"", ""}, {"aGk=", "hi"}, {"aGk", "hi"}, {"aA==", "h"}, {"aA", "h"}, {"aGVsbG8h", "hello!"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : kGood) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = DecodeBase64(c.in);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_EQ(*got, c.want);
  }
  // Each error names the offset of the first input byte the decoder rejects; for "aGk$", the '$'
  // at offset 3 is outside the alphabet.
  const struct {
    const char* in;
    const char* want;
  } kBad[] = {
      {"a", "illegal base64 data at input byte 1"},
      {"aGk$", "illegal base64 data at input byte 3"},
      {"aG=k", "illegal base64 data at input byte 2"},
      {"aGk==", "illegal base64 data at input byte 3"},  // padding only when the length is a multiple of four
      {"a===", "illegal base64 data at input byte 1"},
      {"-_-_", "illegal base64 data at input byte 0"},  // the URL alphabet is not the standard one
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = DecodeBase64(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().ToString(), c.want);
  }
}

}  // namespace
}  // namespace vantrel::grpc::internal
