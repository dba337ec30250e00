// A joinable thread whose stack size is chosen by its starter. glibc sizes a
// new thread's stack from the process's stack limit, so `ulimit -s 32` would
// otherwise leave it 32 KiB; a large limit would reserve megabytes for nothing.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_THREAD_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "platform/base/result.h"

namespace vantrel::grpc::internal {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still running must have been joined first.
  ~Thread();

  // Runs `body` on a new thread with a stack of `stack_size` bytes. Fails
  // with the system's reason: ResourceExhausted for "resource temporarily
  // unavailable" and "cannot allocate memory", a plain error otherwise.
  static Result<Thread> Start(std::function<void()> body, size_t stack_size);

  bool joinable() const { return joinable_; }
  // Waits for the body to return.
  void Join();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_THREAD_H_
