/*
 * Replaces the process's C allocation functions so that, while a FailAllocations or
 * CountAllocations exists, each call from the watched threads is counted and the chosen ones
 * return NULL with ENOMEM; all other calls forward to glibc's __libc_ functions. The classes share
 * one set of globals: their constructors fill them through Arm, and their destructors clear them
 * through Disarm. Their accessors read the shared counters, and every wrapper asks CallFails
 * before forwarding. Arming while already armed aborts the process. With VANTREL_FAILING_ALLOCATOR
 * zero nothing is replaced, and the classes do nothing and report 0.
 */
#include "tests/support/failing_allocator.h"

#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace vantrel {
namespace {

#if VANTREL_FAILING_ALLOCATOR

// kCounting counts calls but never fails them; kFailing counts them and fails the chosen ones.
enum State { kOff, kCounting, kFailing };

// Set before `state` leaves kOff, read after it is seen armed.
long succeed_first = 0;
bool onward = false;
AllocatingThreads watched = AllocatingThreads::kThisThread;

// Stored last in Arm with release, so a thread that loads it as armed with acquire also sees the
// plain fields above.
std::atomic<int> state{kOff};
// Only calls that pass the thread filter are counted, starting again from 0 at each Arm; count()
// reports this value.
std::atomic<long> seen{0};
std::atomic<long> failures{0};
// The thread that armed, when only its allocations count. A plain
// thread_local: the executable's own, so reaching it never allocates.
thread_local bool arming_thread = false;

// Counts one allocation call if it is seen; true when it is to fail.
bool CallFails() {
  int s = state.load(std::memory_order_acquire);
  if (s == kOff) return false;
  // kAll passes both checks, so every thread's calls are counted.
  if (watched == AllocatingThreads::kThisThread && !arming_thread) return false;
  if (watched == AllocatingThreads::kOtherThreads && arming_thread) return false;
  long n = seen.fetch_add(1, std::memory_order_relaxed) + 1;
  // Example with succeed_first 3 and onward false: calls n 1 to 3 succeed, n 4 fails, and n 5
  // onward succeed again; with onward, n 4 and every later call fail.
  if (s == kCounting || n <= succeed_first || (n > succeed_first + 1 && !onward)) return false;
  failures.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void Arm(State armed, long first, bool fail_onward, AllocatingThreads threads) {
  // The message goes straight to fd 2 with write, not stdio, because printing could itself
  // allocate through these wrappers.
  if (state.load() != kOff) {
    static const char kNested[] = "FailAllocations and CountAllocations do not nest\n";
    (void)!write(2, kNested, sizeof kNested - 1);
    abort();
  }
  succeed_first = first;
  onward = fail_onward;
  watched = threads;
  // Only the arming thread gets the flag; CallFails uses it for kThisThread and kOtherThreads.
  arming_thread = true;
  seen.store(0);
  failures.store(0);
  state.store(armed, std::memory_order_release);
}

void Disarm() {
  state.store(kOff, std::memory_order_release);
  arming_thread = false;
}

#endif  // VANTREL_FAILING_ALLOCATOR

}  // namespace

#if VANTREL_FAILING_ALLOCATOR

FailAllocations::FailAllocations(int succeed_first, bool onward, AllocatingThreads threads) {
  Arm(kFailing, succeed_first, onward, threads);
}
FailAllocations::~FailAllocations() { Disarm(); }
// The long counter is narrowed to int.
int FailAllocations::failed() const { return static_cast<int>(failures.load()); }

CountAllocations::CountAllocations(AllocatingThreads threads) { Arm(kCounting, 0, false, threads); }
CountAllocations::~CountAllocations() { Disarm(); }
int CountAllocations::count() const { return static_cast<int>(seen.load()); }

#else

FailAllocations::FailAllocations(int, bool, AllocatingThreads) {}
FailAllocations::~FailAllocations() {}
int FailAllocations::failed() const { return 0; }

CountAllocations::CountAllocations(AllocatingThreads) {}
CountAllocations::~CountAllocations() {}
int CountAllocations::count() const { return 0; }

#endif  // VANTREL_FAILING_ALLOCATOR

}  // namespace vantrel

#if VANTREL_FAILING_ALLOCATOR

// The test binary's allocation functions. glibc routes its own allocations
// through these names too.
extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

void* malloc(size_t size) noexcept {
  if (vantrel::CallFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  if (vantrel::CallFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

// realloc(p, 0) frees p: it is not an allocation, and never fails.
void* realloc(void* ptr, size_t size) noexcept {
  // A freeing realloc short-circuits before CallFails, so it is neither counted nor failed;
  // realloc(nullptr, n) counts as an allocation.
  if ((ptr == nullptr || size != 0) && vantrel::CallFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(ptr, size);
}

void* reallocarray(void* ptr, size_t count, size_t size) noexcept {
  size_t bytes;
  // An overflowing product fails without calling CallFails, so it is not counted; otherwise, for
  // example 4 by 4 becomes a 16-byte realloc that counts once.
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(ptr, bytes);
}

void* memalign(size_t alignment, size_t size) noexcept {
  if (vantrel::CallFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

// glibc's aligned_alloc is memalign under another name.
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // Bad alignments get EINVAL before counting: 24 with 8-byte pointers is a multiple of 8, but 24
  // & 23 is 16, so it is rejected.
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (vantrel::CallFails()) return ENOMEM;
  // posix_memalign reports errors through its return value, so the caller's errno is restored
  // around __libc_memalign.
  int saved = errno;
  void* p = __libc_memalign(alignment, size);
  errno = saved;
  // On any failure *out is left as the caller set it.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) noexcept {
  if (vantrel::CallFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
  if (vantrel::CallFails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_pvalloc(size);
}

}  // extern "C"

#endif  // VANTREL_FAILING_ALLOCATOR
