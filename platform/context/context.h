// Cancellable contexts with deadlines: what bounds a call in time and lets it be cancelled.
// No timer thread: waiters bound their own waits by Deadline() and hear of cancellation
// through AfterCancel().
#ifndef VANTREL_PLATFORM_CONTEXT_CONTEXT_H_
#define VANTREL_PLATFORM_CONTEXT_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/status.h"

namespace vantrel::context {

using Clock = std::chrono::steady_clock;

namespace internal {
struct State;
}

// A handle on a context; copies share it. Cheap to copy.
class Context {
 public:
  class Registration;

  // The root context: no deadline, never cancelled.
  static Context Background();

  // The moment the context expires, if it has one.
  std::optional<Clock::time_point> Deadline() const;

  // OK while the context is live. Otherwise Canceled "context canceled" once it
  // (or an ancestor) was cancelled, or DeadlineExceeded "context deadline exceeded"
  // once its deadline has passed, whichever happened first.
  Status Err() const;

  // Runs `callback` once, on the cancelling thread, when the context is
  // cancelled; at once if it already was. It does not run for the deadline.
  // Callbacks run without the context's lock held, so they may register,
  // cancel, withdraw and drop contexts, this one included. Destroying the
  // Registration withdraws the callback and waits for a run in progress on
  // another thread; from inside the callback itself it returns at once.
  [[nodiscard]] Registration AfterCancel(std::function<void()> callback) const;

 private:
  friend std::pair<Context, std::function<void()>> WithTimeout(const Context&, Clock::duration);
  explicit Context(std::shared_ptr<internal::State> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::State> state_;  // null for the background context
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  friend class Context;
  Registration(std::shared_ptr<internal::State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  void Release();
  std::shared_ptr<internal::State> state_;
  uint64_t id_ = 0;
};

// A child of `parent` that expires `timeout` after now (or at the parent's
// deadline, if that is sooner) and is cancelled with its parent. The function
// returned cancels it; calling it again does nothing. The child's state lives
// on the heap: when memory runs out, WithTimeout throws std::bad_alloc, as
// std::make_shared does, and nothing is left registered with the parent.
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Clock::duration timeout);

}  // namespace vantrel::context

#endif  // VANTREL_PLATFORM_CONTEXT_CONTEXT_H_
