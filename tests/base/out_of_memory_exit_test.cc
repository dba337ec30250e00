/*
 * Death tests for OutOfMemoryExit, a guard that, while active, turns a failed allocation into
 * writing its line to standard error and exiting with its status. Each case runs in a child
 * process under EXPECT_EXIT, with FailAllocations making allocations fail. The last test checks
 * that End puts back the new-handler that was in place before the guard, so that failures throw
 * std::bad_alloc again.
 */
#include "platform/base/out_of_memory_exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/support/failing_allocator.h"

namespace vantrel {
namespace {

using ::testing::ExitedWithCode;

// Keeps `p` from being optimised away, with the allocation that made it.
void Keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

TEST(OutOfMemoryExitDeathTest, AFailedAllocationWritesTheLineAndExitsAtOnce) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  // Each way the start-up allocates; none of them may throw or go on.
  const struct {
    const char* name;
    void (*allocate)();
  } kCases[] = {
      {"a new-expression", [] { Keep(new int(7)); }},
      {"a string", [] { Keep(std::make_unique<std::string>(100, 'x').get()); }},
      {"a growing vector",
       [] {
         std::vector<int> v;
         v.push_back(1);
         Keep(v.data());
       }},
      {"a nothrow new-expression", [] { Keep(new (std::nothrow) int(7)); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // If the allocation returned, the child would write "went on" and exit with 0, failing both
    // the exit-status check and the anchored match on standard error.
    EXPECT_EXIT(
        {
          OutOfMemoryExit guard("prog: out of memory at start-up\n", 2);
          FailAllocations fail(0);
          c.allocate();
          (void)!write(STDERR_FILENO, "went on\n", 8);
          _exit(0);
        },
        ExitedWithCode(2), "^prog: out of memory at start-up\n$");
  }
}

// Exit needs no failed allocation, so this test runs even where the failing allocator is
// unavailable.
TEST(OutOfMemoryExitDeathTest, ExitEndsTheProcessTheSameWay) {
  EXPECT_EXIT(
      {
        const OutOfMemoryExit guard("prog: out of memory at start-up\n", 3);
        guard.Exit();
      },
      ExitedWithCode(3), "^prog: out of memory at start-up\n$");
}

TEST(OutOfMemoryExit, AfterTheEndAFailedAllocationThrowsAgain) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  // Taken before the guard exists, so that it can be compared after End.
  const std::new_handler before = std::get_new_handler();
  OutOfMemoryExit guard("prog: out of memory at start-up\n", 2);
  EXPECT_NE(std::get_new_handler(), before);
  guard.End();
  EXPECT_EQ(std::get_new_handler(), before);
  guard.End();  // a second end changes nothing
  EXPECT_EQ(std::get_new_handler(), before);
  bool threw = false;
  {
    FailAllocations fail(0);
    try {
      Keep(new int(7));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace vantrel
