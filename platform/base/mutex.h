// Mutex and MutexLock: std::mutex with the annotations by which clang checks
// what it guards (thread_annotations.h). No reader locks, no timed locking.
#ifndef VANTREL_PLATFORM_BASE_MUTEX_H_
#define VANTREL_PLATFORM_BASE_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/thread_annotations.h"

namespace vantrel {

// Constant-initialised and trivially destroyed, as std::mutex is, so it can
// live at namespace scope.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

  // Releases the mutex while it waits for `cv` to be notified and holds it
  // again on return, as std::condition_variable::wait does. Wake-ups may be
  // spurious: callers test their condition in a loop.
  void Wait(std::condition_variable& cv) REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mu_, std::adopt_lock);
    cv.wait(lock);
    lock.release();  // still held: it stays this Mutex's to release
  }

  // As Wait, returning at `deadline` at the latest: std::cv_status::timeout
  // when it has passed.
  template <class Clock, class Duration>
  std::cv_status WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline)
      REQUIRES(this) {
    std::unique_lock<std::mutex> lock(mu_, std::adopt_lock);
    const std::cv_status status = cv.wait_until(lock, deadline);
    lock.release();
    return status;
  }

 private:
  std::mutex mu_;
};

// Holds a Mutex from construction to the end of its scope. Unlock() lets it go
// for a stretch that must run without it (a user's callback), Lock() takes it back.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }

  void Unlock() RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_MUTEX_H_
