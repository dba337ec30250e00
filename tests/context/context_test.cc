#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(child.Err().code(), Code::kCanceled);
  cancel_child();
}

}  // namespace
}  // namespace vantrel::context
