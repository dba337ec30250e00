#include "platform/base/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Two threads hand a counter back and forth under one Mutex. Each wait must
// return holding the lock: one that let it go would leave the counter written
// by both threads at once, and ThreadSanitizer reports both that race and the
// unlock of a mutex that is not held.
TEST(Mutex, WaitsReturnHoldingTheLock) {
  Mutex mu;
  std::condition_variable cv;
  int turn = 0;  // even: this thread's turn; odd: the other's
  constexpr int kTurns = 200;
  std::thread other([&] {
    MutexLock lock(mu);
    for (;;) {
      while (turn % 2 == 0 && turn < kTurns) mu.Wait(cv);
      if (turn == kTurns) return;
      ++turn;
      cv.notify_all();
    }
  });
  {
    MutexLock lock(mu);
    for (;;) {
      // A far deadline is never reached.
      while (turn % 2 == 1) EXPECT_EQ(mu.WaitUntil(cv, Clock::now() + 1h), std::cv_status::no_timeout);
      if (turn == kTurns) break;
      ++turn;
      cv.notify_all();
    }
    // A deadline already past returns at once, with the lock held as well.
    EXPECT_EQ(mu.WaitUntil(cv, Clock::now() - 1s), std::cv_status::timeout);
  }
  other.join();
  EXPECT_EQ(turn, kTurns);
}

}  // namespace
}  // namespace vantrel
