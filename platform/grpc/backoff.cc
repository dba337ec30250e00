#include "platform/grpc/internal/backoff.h"

#include <algorithm>

namespace vantrel::grpc::internal {
namespace {

constexpr double kBaseSeconds = 1.0;  // b(0), exact
constexpr double kMultiplier = 1.6;
constexpr double kJitter = 0.2;
constexpr double kMaxSeconds = 120.0;
constexpr Duration kMinConnectTimeout = std::chrono::seconds(20);

}  // namespace

Duration BackoffDelay(int attempt, const UniformRandom& random) {
  // The first attempt's delay is exact: no draw is made for it.
  if (attempt <= 0) return std::chrono::seconds(1);
  // Grown by repeated multiplication, which stops at the cap: the program
  // needs no libm, which would be one more shared library to load at start.
  double seconds = kBaseSeconds;
  for (int i = 0; i < attempt && seconds < kMaxSeconds; ++i) seconds *= kMultiplier;
  seconds = std::min(seconds, kMaxSeconds);
  // A source that strays outside [0, 1) (or gives NaN) must not push f
  // outside [0.8, 1.2].
  double draw = random();
  draw = draw >= 0.0 ? std::min(draw, 1.0) : 0.0;
  seconds *= 1.0 - kJitter + 2.0 * kJitter * draw;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

Duration ConnectTimeout(Duration backoff_delay) {
  return std::max(kMinConnectTimeout, backoff_delay);
}

}  // namespace vantrel::grpc::internal
