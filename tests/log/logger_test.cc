/*
 * Tests Logger, which is built from a clock function and an output function and turns each Printf
 * into one stamped line. The fakes are globals: FakeClock returns g_now and counts its reads, and
 * Capture appends each line it is handed to g_lines. LoggerTest sets a fixed time zone and time
 * before each test and resets the counters. The allocation test uses Keep, which copies into fixed
 * storage, to check that a line comes out complete and in one handover whatever allocation fails.
 */
#include "platform/log/internal/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/failing_allocator.h"

namespace vantrel::log::internal {
namespace {

using namespace std::string_literals;

// The injected clock and output: a fixed time, and every line kept as handed
// over. The clock is read outside the logger's lock, the output inside it.
std::time_t g_now = 0;
std::atomic<int> g_clock_reads = 0;
std::vector<std::string> g_lines;

std::time_t FakeClock() {
  ++g_clock_reads;
  return g_now;
}
void Capture(std::string_view line) { g_lines.emplace_back(line); }

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two hours ahead of UTC, and 2024-12-31 23:30:00 UTC: a new year locally.
    setenv("TZ", "UTC-2", 1);
    // tzset makes the C library read the new TZ instead of a zone it read earlier.
    tzset();
    g_now = 1735687800;
    g_clock_reads = 0;
    g_lines.clear();
  }
  // Unsetting TZ and calling tzset again returns later tests to the process's default zone.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  Logger logger_{&FakeClock, &Capture};
};

TEST_F(LoggerTest, StampsTheTextAndEndsTheLineOnce) {
  const std::string stamp = "2025/01/01 01:30:00 ";
  const struct {
    const char* name;
    const char* format;
    std::string arg;
    std::string want;  // the line after the stamp
  } kCases[] = {
      {"greeting", "Greeting: %s", "World", "Greeting: World\n"},
      {"empty reply message", "Greeting: %s", "", "Greeting: \n"},
      {"empty text still gets its newline", "%s", "", "\n"},
      {"a final newline is not doubled", "Greeting: %s", "bye\n", "Greeting: bye\n"},
      {"blank lines at the end stay", "Greeting: %s", "bye\n\n", "Greeting: bye\n\n"},
      {"inner newlines stay in the one line", "Greeting: %s", "a\nb", "Greeting: a\nb\n"},
      {"failure text ending in a newline", "could not greet: %v", "boom\n", "could not greet: boom\n"},
      {"percent signs are not formats", "Greeting: %s", "100% %s %v %q %d %%", "Greeting: 100% %s %v %q %d %%\n"},
      {"backslashes stay", "Greeting: %s", R"(a\nb\\)", "Greeting: a\\nb\\\\\n"},
      {"zero bytes stay", "Greeting: %s", "a\0b\0"s, "Greeting: a\0b\0\n"s},
      {"non-UTF-8 bytes stay", "Greeting: %s", "\xff\xfe", "Greeting: \xff\xfe\n"},
  };
  // A newline is added only when the text does not already end in one: "bye\n" gives "Greeting:
  // bye\n", while "a\nb" gives "Greeting: a\nb\n".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    logger_.Printf(c.format, {c.arg});
    ASSERT_EQ(g_lines.size(), 1u) << "one line is handed over whole";
    EXPECT_EQ(g_lines[0], stamp + c.want);
  }
}

TEST_F(LoggerTest, ReadsTheClockOncePerLine) {
  logger_.Printf("a", {});
  // Adding 61 s moves 01:30:00 to 01:31:01, which the second line shows only if the clock is read
  // again.
  g_now += 61;
  logger_.Printf("b", {});
  EXPECT_EQ(g_clock_reads.load(), 2);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"2025/01/01 01:30:00 a\n", "2025/01/01 01:31:01 b\n"}));
}

TEST_F(LoggerTest, LinesOfRacingThreadsNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // A text longer than any single buffer a mixed write could hide in.
      const std::string text(1000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) logger_.Printf("%s", {text});
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads of 500 lines each make 2000 lines, so no line may be lost or merged.
  ASSERT_EQ(g_lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : g_lines) {
    // 20 stamp bytes, 1000 text bytes and one newline make 1021.
    ASSERT_EQ(line.size(), 20u + 1000u + 1u);
    // From index 20, the first byte unlike the thread's letter must be the final newline at 1020;
    // a byte from another thread would appear earlier.
    EXPECT_EQ(line.find_first_not_of(line[20], 20), line.size() - 1) << "a line holds one thread's text";
  }
}

// An output that keeps what it is handed in fixed storage, since keeping it
// in a string would fail along with the logger's own allocations.
char g_kept[3 * Logger::kSpillSize];
size_t g_kept_size = 0;
int g_handovers = 0;

void Keep(std::string_view piece) {
  ++g_handovers;
  // Bytes beyond the storage's three spill sizes are dropped rather than written past its end.
  const size_t n = std::min(piece.size(), sizeof g_kept - g_kept_size);
  std::memcpy(g_kept + g_kept_size, piece.data(), n);
  g_kept_size += n;
}

std::string_view Kept() { return std::string_view(g_kept, g_kept_size); }

// For each case, an unhindered run gives the wanted bytes and an allocation count. Each later run
// fails either only the nth allocation or all from the nth onward, for n from 0 to that count, and
// must give the same bytes. A line that fits in kSpillSize must also arrive in one handover.
TEST_F(LoggerTest, WhateverAllocationFailsTheLineGoesOutWhole) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Logger logger(&FakeClock, &Keep);
  const std::string long_text(Logger::kSpillSize + 100, 'x');
  const struct {
    const char* name;
    const char* format;
    std::initializer_list<std::string_view> args;
  } kCases[] = {
      {"greeting", "Greeting: %s", {"Hello World"}},
      {"a failure text that ends its own line", "could not greet: %v", {"boom\n"}},
      {"a quoted text with escapes", "flag %q", {"a\"b\n\xff\u00a0"}},
      {"missing arguments", "%v, %v and %v", {"one"}},
      {"an empty text", "%s", {""}},
      {"a line longer than the buffer that gathers it", "%s", {long_text}},
  };
  for (const auto& c : kCases) {
    // The line of an unhindered run, and how many allocations it makes.
    g_kept_size = 0;
    logger.Printf(c.format, c.args);
    const std::string want(Kept());
    int allocations = 0;
    {
      CountAllocations count;
      // Counting on a second call leaves out any allocation that only a first call makes.
      logger.Printf(c.format, c.args);
      allocations = count.count();
    }
    for (bool onward : {false, true}) {
      for (int n = 0; n <= allocations; ++n) {
        SCOPED_TRACE(std::string(c.name) + (onward ? ", onward from " : ", only ") + std::to_string(n));
        g_kept_size = 0;
        g_handovers = 0;
        int failed = 0;
        {
          FailAllocations fail(n, onward);
          logger.Printf(c.format, c.args);
          failed = fail.failed();
        }
        // When n equals the count, no allocation may come up for failing, so failures are required
        // only below it.
        if (n < allocations) {
          EXPECT_GT(failed, 0);
        }
        EXPECT_EQ(Kept(), want);
        if (want.size() <= Logger::kSpillSize) {
          EXPECT_EQ(g_handovers, 1) << "the line goes out in one piece";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::log::internal
