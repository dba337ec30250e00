#include "platform/log/internal/stamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <optional>
#include <string>

#include "tests/support/failing_allocator.h"

namespace vantrel::log::internal {
namespace {

// Sets TZ for the test's span. localtime_r reads TZ only once unless tzset()
// runs, so both directions call it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::string Stamp(std::time_t when) {
  std::string out;
  AppendStamp(out, when);
  return out;
}

TEST(AppendStamp, WritesLocalDateAndTimeZeroFilled) {
  const struct {
    const char* name;
    const char* tz;  // POSIX form: "UTC-2" is two hours ahead of UTC
    std::time_t when;
    const char* want;
  } kCases[] = {
      {"ahead of UTC across the new year", "UTC-2", 1735687800 /* 2024-12-31 23:30:00 UTC */,
       "2025/01/01 01:30:00 "},
      {"behind UTC back across the new year", "UTC+5", 1735696800 /* 2025-01-01 02:00:00 UTC */,
       "2024/12/31 21:00:00 "},
      {"half-hour zone", "IST-5:30", 1735687800, "2025/01/01 05:00:00 "},
      {"UTC itself", "UTC0", 1735687800, "2024/12/31 23:30:00 "},
      {"leading zeros in every field", "UTC-2", 1741331103 /* 2025-03-07 07:05:03 UTC */,
       "2025/03/07 09:05:03 "},
      {"the epoch", "UTC0", 0, "1970/01/01 00:00:00 "},
      {"a three-digit year is zero-filled", "UTC-2", -30628288738 /* 0999-06-05 22:01:02 UTC */,
       "0999/06/06 00:01:02 "},
      {"the last second of 9999", "UTC0", 253402300799, "9999/12/31 23:59:59 "},
      {"the year grows wider after 9999", "UTC-2", 253402300799, "10000/01/01 01:59:59 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(Stamp(c.when), c.want);
  }
}

TEST(AppendStamp, IsTwentyCharactersAndAppends) {
  ScopedTimeZone zone("UTC0");
  std::string out = "x";
  AppendStamp(out, 1735687800);
  EXPECT_EQ(out, "x2024/12/31 23:30:00 ");
  EXPECT_EQ(out.size(), 1 + kStampSize);
}

TEST(AppendStamp, ATimeBeyondTheCalendarGetsAFixedStamp) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(Stamp(std::numeric_limits<std::time_t>::max()), "0000/00/00 00:00:00 ");
}

// glibc reads a zone once and keeps what it got, also when memory ran out on
// the way: every later stamp would then be in UTC.
TEST(LoadTimeZone, FailsWheneverMemoryRanOutSoThatAStampWouldBeWrong) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  ScopedTimeZone restore("UTC0");
  int refused = 0;
  for (bool onward : {false, true}) {
    for (int n = 0; n < 8; ++n) {
      // A zone name this process has not read before: glibc keeps every name
      // it has read, and reading a known one needs no memory.
      char tz[] = "VTAA-3";
      tz[2] = static_cast<char>('A' + n);
      tz[3] = onward ? 'B' : 'A';
      SCOPED_TRACE(tz);
      setenv("TZ", tz, 1);
      bool loaded = false;
      int failed = 0;
      {
        FailAllocations fail(n, onward);
        loaded = LoadTimeZone();
        failed = fail.failed();
      }
      if (failed == 0) {
        EXPECT_TRUE(loaded);
      }
      if (loaded) {
        EXPECT_EQ(Stamp(1735687800), "2025/01/01 02:30:00 ") << "a zone read whole";
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0) << "no run made reading the zone fail";
}

}  // namespace
}  // namespace vantrel::log::internal
