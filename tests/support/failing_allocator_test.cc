/*
 * Tests the failing allocator by arming it inside a nested scope, copying each outcome into plain
 * locals or fixed arrays, and asserting only after the scope ends, because recording or a failing
 * assertion must not use up or hit the count. Threads are started before arming, since starting
 * one allocates, and are then told when to make their single allocation. Covers each replaced
 * function, the effect of onward, freeing reallocs, a linked C library, thread selection, counting
 * mode and the abort on nesting. Every test skips where the build keeps the sanitizer's allocator.
 */
#include "tests/support/failing_allocator.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <nghttp2/nghttp2.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <atomic>
#include <new>
#include <thread>

namespace vantrel {
namespace {

// Keeps an allocation from being optimised away.
void Keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

// Makes `n` allocations of 16 bytes and says which succeeded, in a fixed
// array: recording the outcome allocates nothing.
template <size_t N>
std::array<bool, N> MallocEach() {
  // A fixed array is filled in place, so recording the results allocates nothing and leaves the
  // count alone.
  std::array<bool, N> ok{};
  for (size_t i = 0; i < N; ++i) {
    void* p = malloc(16);
    Keep(p);
    ok[i] = p != nullptr;
    free(p);
  }
  return ok;
}

// A thread started before the allocator is armed (starting one allocates),
// which makes one allocation when told to.
class Worker {
 public:
  // The thread spins without allocating until go_ is set, so its one malloc happens inside
  // whatever scope is armed at that moment.
  Worker()
      : thread_([this] {
          while (!go_.load()) std::this_thread::yield();
          void* p = malloc(32);
          Keep(p);
          succeeded_ = p != nullptr;
          free(p);
          done_.store(true);
        }) {}
  // join waits for the malloc, so Allocate must have been called before destruction or the thread
  // spins forever.
  ~Worker() { thread_.join(); }

  // Has the thread allocate, and waits until it has.
  void Allocate() {
    go_.store(true);
    while (!done_.load()) std::this_thread::yield();
  }
  bool succeeded() const { return succeeded_; }

 private:
  std::atomic<bool> go_{false};
  std::atomic<bool> done_{false};
  // Written before done_ is stored and read only after Allocate has seen done_ true.
  bool succeeded_ = false;
  std::thread thread_;
};

// Assertions wait until the allocator is disarmed: a failing one allocates.
class FailingAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  }
};

TEST_F(FailingAllocatorTest, OperatorNewThrowsBadAllocWhenArmed) {
  bool threw = false;
  int failed = 0;
  {
    // succeed_first 0 makes the first counted allocation fail, which operator new turns into
    // std::bad_alloc.
    FailAllocations fail(0);
    try {
      int* p = new int(7);
      Keep(p);
      delete p;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Read inside the scope, while the object still exists.
    failed = fail.failed();
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(failed, 1);
}

TEST_F(FailingAllocatorTest, MallocReturnsNullWithEnomem) {
  void* p;
  int error;
  {
    FailAllocations fail(0);
    // Cleared first, so an ENOMEM read afterwards can only come from the wrapper.
    errno = 0;
    p = malloc(16);
    error = errno;
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(error, ENOMEM);
}

TEST_F(FailingAllocatorTest, TheFirstAllocationsSucceedThenOneFails) {
  std::array<bool, 6> ok;
  int failed;
  {
    FailAllocations fail(3);
    // With succeed_first 3 the mallocs succeed, succeed, succeed, fail, succeed, succeed; the
    // frees in between are not counted.
    ok = MallocEach<6>();
    failed = fail.failed();
  }
  EXPECT_EQ(ok, (std::array<bool, 6>{true, true, true, false, true, true}));
  EXPECT_EQ(failed, 1);
}

TEST_F(FailingAllocatorTest, OnwardFailsEveryLaterAllocationUntilDestroyed) {
  std::array<bool, 5> ok;
  int failed;
  {
    FailAllocations fail(2, /*onward=*/true);
    ok = MallocEach<5>();
    failed = fail.failed();
  }
  EXPECT_EQ(ok, (std::array<bool, 5>{true, true, false, false, false}));
  EXPECT_EQ(failed, 3);
  // After destruction the allocator is disarmed, so these all succeed.
  EXPECT_EQ(MallocEach<3>(), (std::array<bool, 3>{true, true, true}));
}

TEST_F(FailingAllocatorTest, EveryAllocationFunctionFails) {
  // Allocated before arming and used by the growing realloc case; a failed realloc leaves it valid
  // for the free at the end.
  void* block = malloc(16);
  struct Case {
    const char* name;
    void* (*allocate)(void* block);
  } cases[] = {
      {"malloc", [](void*) { return malloc(16); }},
      {"calloc", [](void*) { return calloc(4, 4); }},
      {"realloc of nothing",
       [](void*) {
         // The volatile keeps the compiler from turning this into a malloc call, so the realloc
         // wrapper itself is exercised.
         void* volatile none = nullptr;  // not folded into malloc
         return realloc(none, 16);
       }},
      {"realloc that grows", [](void* b) { return realloc(b, 4096); }},
      {"reallocarray", [](void*) { return reallocarray(nullptr, 4, 4); }},
      {"memalign", [](void*) { return memalign(64, 16); }},
      {"posix_memalign",
       [](void*) {
         void* p = nullptr;
         return posix_memalign(&p, 64, 16) == 0 ? p : nullptr;
       }},
      {"aligned_alloc", [](void*) { return aligned_alloc(64, 64); }},
      {"valloc", [](void*) { return valloc(16); }},
      {"pvalloc", [](void*) { return pvalloc(16); }},
      {"glibc's own strdup", [](void*) { return static_cast<void*>(strdup("text")); }},
  };
  for (const Case& c : cases) {
    void* p;
    int failed;
    {
      // Each case arms afresh, so the count restarts and that case's first allocation is the one
      // that fails.
      FailAllocations fail(0);
      p = c.allocate(block);
      failed = fail.failed();
    }
    EXPECT_EQ(p, nullptr) << c.name;
    EXPECT_EQ(failed, 1) << c.name;
  }
  free(block);  // a failed realloc leaves the block as it was
}

TEST_F(FailingAllocatorTest, AFreeingReallocIsNotAnAllocation) {
  void* block = malloc(16);
  void* freed;
  void* next;
  {
    FailAllocations fail(0);
    // The freeing realloc is not counted, so the malloc that follows is the first allocation and
    // fails.
    freed = realloc(block, 0);
    next = malloc(16);
  }
  EXPECT_EQ(freed, nullptr);
  EXPECT_EQ(next, nullptr) << "the malloc after it is the first allocation";
}

TEST_F(FailingAllocatorTest, LinkedCLibrariesSeeTheFailure) {
  nghttp2_session_callbacks* callbacks = nullptr;
  int rv;
  {
    FailAllocations fail(0);
    // nghttp2 allocates through the replaced malloc and reports NGHTTP2_ERR_NOMEM; the call after
    // disarming must succeed.
    rv = nghttp2_session_callbacks_new(&callbacks);
  }
  EXPECT_EQ(rv, NGHTTP2_ERR_NOMEM);
  ASSERT_EQ(nghttp2_session_callbacks_new(&callbacks), 0);
  nghttp2_session_callbacks_del(callbacks);
}

TEST_F(FailingAllocatorTest, OnlyTheArmingThreadFailsByDefault) {
  Worker worker;
  bool mine;
  {
    // Under the default kThisThread the worker's malloc is filtered out and succeeds even with
    // onward, while this thread's first malloc fails.
    FailAllocations fail(0, /*onward=*/true);
    worker.Allocate();
    mine = MallocEach<1>()[0];
  }
  EXPECT_TRUE(worker.succeeded());
  EXPECT_FALSE(mine);
}

TEST_F(FailingAllocatorTest, AllThreadsFailsOnABackgroundThread) {
  Worker worker;
  int failed;
  {
    // With kAll the worker's malloc is the first counted call, so it is the one that fails.
    FailAllocations fail(0, /*onward=*/true, AllocatingThreads::kAll);
    worker.Allocate();
    failed = fail.failed();
  }
  EXPECT_FALSE(worker.succeeded());
  EXPECT_EQ(failed, 1);
}

TEST_F(FailingAllocatorTest, CountsTheAllocationsOfAStretch) {
  int count;
  {
    CountAllocations counter;
    MallocEach<3>();
    int* p = new int(1);
    Keep(p);
    delete p;
    void* block = malloc(8);
    Keep(block);
    block = realloc(block, 0);  // a free
    count = counter.count();
  }
  // The count is three mallocs, one new and one malloc(8); the freeing realloc and the frees are
  // not counted.
  EXPECT_EQ(count, 5);
}

TEST_F(FailingAllocatorTest, CountsTheThreadsAskedFor) {
  const struct {
    AllocatingThreads threads;
    int mine;    // of this thread's one allocation
    int theirs;  // of the worker's one allocation
  } kCases[] = {
      {AllocatingThreads::kThisThread, 1, 0},
      {AllocatingThreads::kAll, 1, 1},
      {AllocatingThreads::kOtherThreads, 0, 1},
  };
  for (const auto& c : kCases) {
    // Each case gets a fresh worker, built before its counter is armed.
    Worker worker;
    int count;
    {
      CountAllocations counter(c.threads);
      MallocEach<1>();
      worker.Allocate();
      count = counter.count();
    }
    // The enum class is cast to int so it can be streamed as a message.
    EXPECT_EQ(count, c.mine + c.theirs) << static_cast<int>(c.threads);
  }
}

TEST(FailingAllocatorDeathTest, ArmingTwiceAtOnceStopsTheTest) {
  // This test has no fixture, so it skips on its own; the second object's Arm aborts with the
  // matched message.
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  EXPECT_DEATH(
      {
        FailAllocations fail(5);
        CountAllocations count;
      },
      "do not nest");
}

}  // namespace
}  // namespace vantrel
