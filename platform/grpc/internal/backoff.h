// Connection back-off and the connect deadline of each attempt.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_BACKOFF_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_BACKOFF_H_

#include <chrono>
#include <functional>

namespace vantrel::grpc::internal {

using Duration = std::chrono::nanoseconds;

// A uniform draw from [0, 1); injected so that tests need no waiting.
using UniformRandom = std::function<double()>;

// b(0) = 1 s exactly; for k >= 1, min(1 s * 1.6^k, 120 s) * f with f drawn
// uniformly from [0.8, 1.2).
Duration BackoffDelay(int attempt, const UniformRandom& random);

// How long attempt k may take: max(20 s, its back-off delay).
Duration ConnectTimeout(Duration backoff_delay);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_BACKOFF_H_
