#include "platform/context/context.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"

namespace vantrel::context {
namespace internal {

// Callbacks run outside the lock: a callback may drop the last reference to a
// child, whose unregistration then takes this lock.
struct State {
  std::optional<Clock::time_point> deadline;  // fixed before the state is shared
  // Why the context ended, once it has: set by Cancel(), which records the
  // deadline as the reason when it had already passed.
  std::atomic<Code> reason{Code::kOk};
  Context::Registration parent_link;  // fixed before the state is shared

  Mutex mu;
  uint64_t next_id GUARDED_BY(mu) = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks GUARDED_BY(mu);  // in order of registration
  // The callback that Cancel() is running, and the thread running it; `ran`
  // is notified when it returns.
  uint64_t running GUARDED_BY(mu) = 0;
  std::thread::id canceller GUARDED_BY(mu);
  std::condition_variable ran;

  // Records the reason, then runs the callbacks in order of registration,
  // each without the lock. Only the first call does anything.
  void Cancel() EXCLUDES(mu) {
    MutexLock lock(mu);
    if (reason.load() != Code::kOk) return;
    reason.store(deadline && Clock::now() >= *deadline ? Code::kDeadlineExceeded : Code::kCanceled);
    canceller = std::this_thread::get_id();
    while (!callbacks.empty()) {
      running = callbacks.front().first;
      std::function<void()> callback = std::move(callbacks.front().second);
      callbacks.erase(callbacks.begin());
      lock.Unlock();
      callback();
      callback = nullptr;  // what it holds goes before a withdrawal may return
      lock.Lock();
      running = 0;
      ran.notify_all();
    }
  }

  // Keeps `callback` and returns its id; once Cancel() has begun, runs it at
  // once instead and returns 0.
  uint64_t Register(std::function<void()> callback) EXCLUDES(mu) {
    {
      MutexLock lock(mu);
      if (reason.load() == Code::kOk) {
        callbacks.emplace_back(next_id, std::move(callback));
        return next_id++;
      }
    }
    callback();
    return 0;
  }

  // Takes callback `id` back, or waits until it has run; but not when the
  // callback itself withdraws it, on the cancelling thread.
  void Withdraw(uint64_t id) EXCLUDES(mu) {
    std::function<void()> withdrawn;  // destroyed after the lock is released, as callbacks run
    MutexLock lock(mu);
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
      if (it->first == id) {
        withdrawn = std::move(it->second);
        callbacks.erase(it);
        return;
      }
    }
    if (canceller == std::this_thread::get_id()) return;
    while (running == id) mu.Wait(ran);
  }
};

}  // namespace internal

Context Context::Background() { return Context(nullptr); }

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

Status Context::Err() const {
  if (!state_) return Status();
  const Code reason = state_->reason.load();
  if (reason == Code::kCanceled) return Status(Code::kCanceled, "context canceled");
  if (reason == Code::kDeadlineExceeded || (state_->deadline && Clock::now() >= *state_->deadline)) {
    return Status(Code::kDeadlineExceeded, "context deadline exceeded");
  }
  return Status();
}

Context::Registration Context::AfterCancel(std::function<void()> callback) const {
  if (!state_) return Registration();
  const uint64_t id = state_->Register(std::move(callback));
  return id == 0 ? Registration() : Registration(state_, id);
}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Context::Registration::~Registration() { Release(); }

void Context::Registration::Release() {
  if (!state_) return;
  state_->Withdraw(id_);
  state_.reset();
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Clock::duration timeout) {
  auto state = std::make_shared<internal::State>();
  state->deadline = Clock::now() + timeout;
  if (auto pd = parent.Deadline(); pd && *pd < *state->deadline) state->deadline = pd;
  // The child holds the link to its parent; the parent's callback holds only a
  // weak reference back, so neither keeps the other alive.
  std::weak_ptr<internal::State> weak = state;
  state->parent_link = parent.AfterCancel([weak] {
    if (auto child = weak.lock()) child->Cancel();
  });
  std::function<void()> cancel = [state] { state->Cancel(); };
  return {Context(std::move(state)), std::move(cancel)};
}

}  // namespace vantrel::context
