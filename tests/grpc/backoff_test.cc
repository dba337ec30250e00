/*
 * Tests the reconnect back-off. Attempt 0 waits exactly 1 s and draws no random number. Each later
 * attempt draws once and waits 1.6 to the power of the attempt, capped at 120 s, times a jitter
 * factor between 0.8 and 1.2 taken from the draw. ConnectTimeout returns the delay it is given,
 * but never less than 20 s. Random sources that return a fixed value or count their calls make
 * every result exact.
 */
#include "platform/grpc/internal/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace vantrel::grpc::internal {
namespace {

using std::chrono::duration;
using std::chrono::seconds;

// Converts to seconds as a double so EXPECT_NEAR can compare with a tolerance.
double Seconds(Duration d) { return duration<double>(d).count(); }

// Returns the same draw every time, so the jitter factor is known; the cases show factor = 0.8 +
// 0.4 × draw, e.g. draw 0.5 gives 1.0.
UniformRandom Fixed(double draw) {
  return [draw] { return draw; };
}

TEST(BackoffTest, FirstDelayIsExactlyOneSecondWithoutADraw) {
  int draws = 0;
  // The comma operator counts the call and yields 0.0; the count must stay 0 for attempt 0.
  const UniformRandom counting = [&draws] { return ++draws, 0.0; };
  EXPECT_EQ(BackoffDelay(0, counting), seconds(1));
  EXPECT_EQ(draws, 0);
}

// Attempt 10 gives 1.6^10 ≈ 109.95 s, still below the 120 s cap. Attempt 11 would give ≈ 175.9 s,
// so it is cut to 120 s before jitter, and the draw then spans 96 s to just under 144 s. Draws
// outside [0, 1), and NaN, are clamped to the nearest end.
TEST(BackoffTest, DelayGrowsByOnePointSixWithJitterAndCap) {
  const struct {
    const char* name;
    int attempt;
    double draw;
    double want_seconds;
  } kCases[] = {
      {"attempt 1, lowest draw: factor 0.8", 1, 0.0, 1.6 * 0.8},
      {"attempt 1, middle draw: factor 1.0", 1, 0.5, 1.6},
      {"attempt 1, highest draw: factor just under 1.2", 1, std::nextafter(1.0, 0.0), 1.6 * 1.2},
      {"attempt 2", 2, 0.5, 1.6 * 1.6},
      {"attempt 10 is still under the cap", 10, 0.5, std::pow(1.6, 10)},
      {"attempt 11 reaches the cap", 11, 0.5, 120.0},
      {"capped delay with the lowest draw", 11, 0.0, 96.0},
      {"capped delay with the highest draw comes close to 144 s", 11, std::nextafter(1.0, 0.0), 144.0},
      {"a huge attempt number stays at the cap", 100000, 0.5, 120.0},
      {"a draw above range counts as the top", 1, 7.0, 1.6 * 1.2},
      {"a negative draw counts as the bottom", 1, -3.0, 1.6 * 0.8},
      {"a NaN draw counts as the bottom", 1, std::numeric_limits<double>::quiet_NaN(), 1.6 * 0.8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The 1e-6 s tolerance absorbs floating-point error in the power and jitter products.
    EXPECT_NEAR(Seconds(BackoffDelay(c.attempt, Fixed(c.draw))), c.want_seconds, 1e-6);
  }
}

TEST(BackoffTest, EveryLaterAttemptDrawsOnce) {
  int draws = 0;
  const UniformRandom counting = [&draws] { return ++draws, 0.5; };
  // Attempts 1 to 5 each draw exactly once, five draws in all.
  for (int attempt = 1; attempt <= 5; ++attempt) (void)BackoffDelay(attempt, counting);
  EXPECT_EQ(draws, 5);
}

TEST(BackoffTest, ConnectTimeoutIsAtLeastTwentySeconds) {
  EXPECT_EQ(ConnectTimeout(seconds(1)), seconds(20));
  EXPECT_EQ(ConnectTimeout(seconds(20)), seconds(20));
  EXPECT_EQ(ConnectTimeout(seconds(21)), seconds(21));
  // The capped delay with the top draw is close to 144 s, which is above 20 s, so it passes
  // through unchanged; attempt 0's 1 s is raised to 20 s.
  const Duration capped = BackoffDelay(11, Fixed(std::nextafter(1.0, 0.0)));
  EXPECT_EQ(ConnectTimeout(capped), capped);
  EXPECT_EQ(ConnectTimeout(BackoffDelay(0, Fixed(0.5))), seconds(20));
}

}  // namespace
}  // namespace vantrel::grpc::internal
