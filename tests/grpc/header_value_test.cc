#include "platform/grpc/internal/header_value.h"

#include <gtest/gtest.h>

namespace vantrel::grpc::internal {
namespace {

using std::chrono::nanoseconds;

TEST(EncodeTimeoutTest, PicksTheFirstUnitWithAtMostEightDigits) {
  const struct {
    int64_t nanos;
    const char* want;
  } kCases[] = {
      {1, "1n"},
      {99999999, "99999999n"},             // 0.1 s or less: nanoseconds
      {100000000, "100000u"},              // just above: microseconds
      {100000001, "100001u"},              // rounded up
      {999999999, "1000000u"},             // almost the whole second
      {1000000000, "1000000u"},            // the whole second
      {99999999000, "99999999u"},          // largest in microseconds
      {99999999001, "100000m"},            // one more nanosecond: milliseconds, rounded up
      {99999999000000, "99999999m"},
      {99999999000001, "100000S"},
      {99999999000000000, "99999999S"},
      {99999999000000001, "1666667M"},
      {6000000000000000000, "1666667H"},  // 100000000 minutes has nine digits: hours
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nanos);
    EXPECT_EQ(EncodeTimeout(nanoseconds(c.nanos)), c.want);
  }
}

TEST(ParseInt32Test, AcceptsSignedDecimalsThatFit) {
  const struct {
    const char* in;
    int32_t want;
  } kGood[] = {{"0", 0}, {"200", 200}, {"+7", 7}, {"-1", -1}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
               {"007", 7}};
  for (const auto& c : kGood) {
    SCOPED_TRACE(c.in);
    Result<int32_t> got = ParseInt32(c.in);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_EQ(*got, c.want);
  }
  const struct {
    std::string in;
    const char* want;
  } kBad[] = {
      {"", "parsing \"\": invalid syntax"},
      {"-", "parsing \"-\": invalid syntax"},
      {" 1", "parsing \" 1\": invalid syntax"},
      {"1x", "parsing \"1x\": invalid syntax"},
      {"0x10", "parsing \"0x10\": invalid syntax"},
      {"2147483648", "parsing \"2147483648\": value out of range"},
      {"-2147483649", "parsing \"-2147483649\": value out of range"},
      {"99999999999999999999999", "parsing \"99999999999999999999999\": value out of range"},
      {std::string("1\0", 2), "parsing \"1\\x00\": invalid syntax"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.in);
    Result<int32_t> got = ParseInt32(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().ToString(), c.want);
  }
}

TEST(PercentDecodeTest, DecodesEscapesAndKeepsMalformedOnes) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"plain", "plain"},        {"a%20b", "a b"},       {"%25", "%"},          {"%e2%9c%93", "\xe2\x9c\x93"},
      {"%zz", "%zz"},            {"100%", "100%"},       {"%4", "%4"},          {"%%41", "%A"},
      {"%4g%41", "%4gA"},        {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentDecode(c.in), c.want);
  }
}

TEST(FirstBadEscapeTest, ShowsTheEscapeWithUpToTwoBytesAfterIt) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"", ""},          {"plain", ""},      {"%35%30", ""},       {"a%2Fb%2f", ""},
      {"50%zz", "%zz"},  {"50051%", "%"},    {"50051%4", "%4"},    {"%4g%41", "%4g"},
      {"%41%%41", "%%4"}, {"%zzz", "%zz"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FirstBadEscape(c.in), c.want);
  }
}

}  // namespace
}  // namespace vantrel::grpc::internal
