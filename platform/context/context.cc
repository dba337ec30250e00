#include "platform/context/context.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vantrel::context {
namespace internal {

struct State {
  std::optional<Clock::time_point> deadline;
  // Why the context ended, once it has: set by Cancel(), which records the
  // deadline as the reason when it had already passed.
  std::atomic<Code> reason{Code::kOk};
  // Held while callbacks run, so that withdrawing one waits for its run.
  std::mutex mu;
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  Context::Registration parent_link;

  void Cancel() {
    std::lock_guard lock(mu);
    if (reason.load() != Code::kOk) return;
    reason.store(deadline && Clock::now() >= *deadline ? Code::kDeadlineExceeded : Code::kCanceled);
    for (auto& entry : callbacks) entry.second();
    callbacks.clear();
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
  std::unique_lock lock(state_->mu);
  if (state_->reason.load() != Code::kOk) {
    lock.unlock();
    callback();
    return Registration();
  }
  const uint64_t id = state_->next_id++;
  state_->callbacks.emplace_back(id, std::move(callback));
  return Registration(state_, id);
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
  {
    std::lock_guard lock(state_->mu);
    auto& cbs = state_->callbacks;
    for (auto it = cbs.begin(); it != cbs.end(); ++it) {
      if (it->first == id_) {
        cbs.erase(it);
        break;
      }
    }
  }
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
