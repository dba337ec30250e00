// The once-guard: one run of the step, however many threads arrive at once.
#include "platform/protobuf/once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vantrel::protobuf {
namespace {

TEST(Once, RunsTheStepOnceAndCallersSeeItsResult) {
  for (int round = 0; round < 20; ++round) {
    Once once;
    std::atomic<int> runs{0};
    int result = 0;  // plain: published by the guard
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<int> seen(12, -1);
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        once.Do([&] {
          runs.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let others arrive and wait
          result = 42;
        });
        seen[i] = result;
      });
    }
    EXPECT_FALSE(once.done());
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(once.done());
    for (int s : seen) EXPECT_EQ(s, 42);
  }
}

}  // namespace
}  // namespace vantrel::protobuf
