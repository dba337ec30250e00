// Compiled, not run: clang's thread-safety analysis must accept the correct
// uses below and reject each mistake, selected by its macro (CMakeLists.txt lists
// the message each one must draw).
#include <chrono>
#include <condition_variable>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace vantrel {

class Queue {
 public:
  void Push() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++size_;
    cv_.notify_all();
  }

  void PopAll() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (size_ == 0) mu_.Wait(cv_);
    const int taken = TakeLocked();
    lock.Unlock();
    (void)taken;  // work done without the lock
    lock.Lock();
    ++popped_;
  }

  bool PopBefore(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (size_ == 0) {
      if (mu_.WaitUntil(cv_, deadline) == std::cv_status::timeout) return false;
    }
    return TakeLocked() > 0;
  }

  // The I/O thread's body: it holds its role throughout.
  void Serve() {
    io_.Acquire();
    ++io_count_;
    Step();
    io_.Release();
  }

  // A stretch known to run on the I/O thread.
  void OnIoThread() {
    io_.Assert();
    ++io_count_;
  }

#if defined(READS_UNGUARDED)
  int ReadsUnguarded() { return size_; }
#elif defined(CALLS_WITHOUT_THE_LOCK)
  int CallsWithoutTheLock() { return TakeLocked(); }
#elif defined(WAITS_WITHOUT_THE_LOCK)
  void WaitsWithoutTheLock() { mu_.Wait(cv_); }
#elif defined(WRITES_AFTER_UNLOCK)
  void WritesAfterUnlock() {
    MutexLock lock(mu_);
    lock.Unlock();
    ++size_;
  }
#elif defined(PUSHES_UNDER_THE_LOCK)
  void PushesUnderTheLock() {
    MutexLock lock(mu_);
    Push();
  }
#elif defined(TOUCHES_ANOTHER_THREADS_STATE)
  void TouchesAnotherThreadsState() { ++io_count_; }
#endif

 private:
  int TakeLocked() REQUIRES(mu_) {
    const int n = size_;
    size_ = 0;
    return n;
  }
  void Step() REQUIRES(io_) { ++io_count_; }

  Mutex mu_;
  std::condition_variable cv_;
  int size_ GUARDED_BY(mu_) = 0;
  int popped_ GUARDED_BY(mu_) = 0;
  ThreadRole io_;
  int io_count_ GUARDED_BY(io_) = 0;
};

}  // namespace vantrel
