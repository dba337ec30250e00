// Per-call options: hooks the runtime runs around one call.
#ifndef VANTREL_PLATFORM_GRPC_CALL_OPTION_H_
#define VANTREL_PLATFORM_GRPC_CALL_OPTION_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/status.h"

namespace vantrel::grpc {

// The settings of one call that call options may change.
struct CallSettings {
  size_t max_receive_message_size = 4 * 1024 * 1024;
  size_t max_send_message_size = INT32_MAX;
};

// A per-call setting, passed with a call in an ordered list. Before() runs
// before the call and may change its settings or refuse it with an error;
// After() runs once the call has ended.
class CallOption {
 public:
  virtual ~CallOption() = default;
  virtual Status Before(CallSettings& settings) const = 0;
  virtual void After(const CallSettings& settings) const = 0;
};

// A call option that carries nothing and does nothing; generated stubs put it
// first on every call. All instances are alike.
class EmptyCallOption final : public CallOption {
 public:
  Status Before(CallSettings&) const override { return Status(); }
  void After(const CallSettings&) const override {}
};

using CallOptions = std::span<const CallOption* const>;

}  // namespace vantrel::grpc

#endif  // VANTREL_PLATFORM_GRPC_CALL_OPTION_H_
