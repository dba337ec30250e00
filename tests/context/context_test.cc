/*
 * Tests cancellation contexts: a background context that never ends, WithTimeout's deadline and
 * cancel function, callbacks registered with AfterCancel and withdrawn by dropping or replacing
 * their Registration, and a child context that follows its parent. The threaded tests race a
 * cancelling thread against withdrawal, checking that withdrawal waits for a callback that is
 * running and that neither side deadlocks.
 */
#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <thread>
#include <vector>

namespace vantrel::context {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  const Context bg = Context::Background();
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_TRUE(bg.Err().ok());
}

TEST(Context, ExpiresAtItsDeadline) {
  const auto before = Clock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_GE(*ctx.Deadline(), before + 20ms);
  EXPECT_TRUE(ctx.Err().ok());
  std::this_thread::sleep_until(*ctx.Deadline());
  // Err changes to the deadline status once the clock passes the deadline, without cancel ever
  // being called.
  EXPECT_EQ(ctx.Err(), Status(Code::kDeadlineExceeded, "context deadline exceeded"));
  cancel();
  // The deadline came first, so it stays the reason.
  EXPECT_EQ(ctx.Err().code(), Code::kDeadlineExceeded);
}

TEST(Context, CancelWakesRegisteredCallbacksOnce) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  std::atomic<int> runs{0};
  auto reg = ctx.AfterCancel([&] { ++runs; });
  cancel();
  cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ctx.Err(), Status(Code::kCanceled, "context canceled"));
  // Registering after cancellation runs the callback at once.
  auto late = ctx.AfterCancel([&] { ++runs; });
  EXPECT_EQ(runs.load(), 2);
}

TEST(Context, WithdrawnCallbackDoesNotRun) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  bool ran = false;
  { auto reg = ctx.AfterCancel([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, ChildFollowsParent) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 50ms);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline()) << "the parent's sooner deadline wins";
  std::atomic<bool> woke{false};
  auto reg = child.AfterCancel([&] { woke = true; });
  cancel_parent();
  // This is checked right after cancel_parent returns, so the child's callbacks have already run
  // by then.
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(child.Err().code(), Code::kCanceled);
  cancel_child();
}

TEST(Context, WithdrawalWaitsForARunOnAnotherThread) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  auto reg = ctx.AfterCancel([&] {
    entered = true;
    std::this_thread::sleep_for(20ms);  // the withdrawal must outwait this
    finished = true;
  });
  std::thread canceller(cancel);
  while (!entered.load()) std::this_thread::yield();
  // Replacing the registration destroys the old one; finished being true proves that the
  // assignment blocked until the callback on the canceller thread returned.
  reg = Context::Registration();
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(Context, CallbackMayUseItsOwnContext) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  std::optional<Context::Registration> own;
  Context::Registration inner;
  bool inner_ran = false;
  own = ctx.AfterCancel([&, &ctx = ctx, &cancel = cancel] {
    own.reset();  // withdraws the running callback, on its own thread
    // This registers on a context that is already cancelled, so the callback runs at once, inside
    // the outer callback, and the nested cancel that follows must return without waiting on
    // itself.
    inner = ctx.AfterCancel([&] { inner_ran = true; });
    cancel();
  });
  cancel();
  EXPECT_FALSE(own.has_value());
  EXPECT_TRUE(inner_ran);
}

// A parent's cancellation used to deadlock when its callback for a child held
// the child's last reference: the child's unregistration locked the parent again.
TEST(Context, CancellingParentWhileChildIsDroppedEnds) {
  constexpr int kRounds = 3000;
  struct Round {
    std::pair<Context, std::function<void()>> parent;
    std::optional<std::pair<Context, std::function<void()>>> child;
    Context::Registration on_child_cancel;
  };
  std::atomic<int> child_callbacks{0};
  std::vector<Round> rounds;
  // The reserve keeps every Round at one address, since the canceller thread later walks the same
  // elements by reference.
  rounds.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    Round& r = rounds.emplace_back(Round{WithTimeout(Context::Background(), 1h), std::nullopt, {}});
    r.child = WithTimeout(r.parent.first, 1h);
    r.on_child_cancel = r.child->first.AfterCancel([&] {
      ++child_callbacks;
      std::this_thread::yield();  // widens the window in which the last owner may change
    });
  }
  std::barrier start(2);
  std::thread canceller([&] {
    for (Round& r : rounds) {
      start.arrive_and_wait();
      r.parent.second();
    }
  });
  for (Round& r : rounds) {
    // Both threads meet at the barrier each round, so the parent's cancellation and the child's
    // drop run at the same moment.
    start.arrive_and_wait();
    r.on_child_cancel = Context::Registration();
    // The registration goes first, so that this reset may drop the child's last reference while
    // the canceller is inside the parent's cancellation.
    r.child.reset();
  }
  canceller.join();
  for (const Round& r : rounds) EXPECT_EQ(r.parent.first.Err().code(), Code::kCanceled);
  // Whether a child's callback runs depends on which side wins the race, so the total may fall
  // below kRounds but may not exceed it.
  EXPECT_LE(child_callbacks.load(), kRounds);
}

}  // namespace
}  // namespace vantrel::context
