// Allocation failures on demand, for unit tests of what code does when memory
// runs out.
//
// A test binary that links vantrel_failing_allocator gets its own malloc,
// calloc, realloc, reallocarray, memalign, posix_memalign, aligned_alloc,
// valloc and pvalloc, which forward to glibc's (__libc_malloc and its kin)
// unless a FailAllocations is armed. Every allocation of the process goes
// through them: operator new, the C libraries linked in (libnghttp2) and
// glibc's own (strdup, stdio). free is glibc's.
//
//   {
//     FailAllocations fail(2);  // two more allocations succeed, the third fails
//     result = CodeUnderTest();
//   }
//   EXPECT_EQ(result.status().code(), Code::kResourceExhausted);
//
// Check results after the scope: a failing GoogleTest assertion allocates its
// message, and with `onward` that fails too.
//
// Sanitizer builds (VANTREL_SANITIZE set, or fuzzing) keep their runtime's
// allocator: nothing is replaced, the classes below do nothing, and
// FailingAllocatorAvailable() is false, so tests that need failures skip:
//   if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
#ifndef VANTREL_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
#define VANTREL_TESTS_SUPPORT_FAILING_ALLOCATOR_H_

#ifndef VANTREL_FAILING_ALLOCATOR
#define VANTREL_FAILING_ALLOCATOR 0
#endif

namespace vantrel {

// Whether allocations can be made to fail (and counted) in this build.
constexpr bool FailingAllocatorAvailable() { return VANTREL_FAILING_ALLOCATOR != 0; }

// Whose allocations a FailAllocations or CountAllocations sees.
enum class AllocatingThreads {
  kThisThread,  // the thread that made the object only
  kAll,         // every thread of the process
  kOtherThreads,  // every thread but the one that made the object (a test
                  // playing a peer while the code under test runs elsewhere)
};

// While it exists, the first `succeed_first` allocations that `threads` make
// succeed, the next one fails (returns NULL with errno ENOMEM; operator new
// throws std::bad_alloc), and with `onward` so does every later one. Only one
// FailAllocations or CountAllocations may exist at a time.
class FailAllocations {
 public:
  explicit FailAllocations(int succeed_first, bool onward = false,
                           AllocatingThreads threads = AllocatingThreads::kThisThread);
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

  // How many allocations were made to fail so far.
  int failed() const;
};

// While it exists, counts the allocations that `threads` make. Only one
// FailAllocations or CountAllocations may exist at a time.
class CountAllocations {
 public:
  explicit CountAllocations(AllocatingThreads threads = AllocatingThreads::kThisThread);
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;

  // How many allocations were made so far.
  int count() const;
};

}  // namespace vantrel

#endif  // VANTREL_TESTS_SUPPORT_FAILING_ALLOCATOR_H_
