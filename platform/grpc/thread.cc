/*
 * Starts POSIX threads with a chosen stack size and joins them. Start moves the body onto the heap
 * and hands it to the new thread; RunBody frees it after it runs, while Start frees it itself on
 * any failure. joinable_ records whether a join is still owed. Moving a thread transfers that
 * duty, and destroying or move-assigning onto a joinable thread trips an assert.
 */
#include "platform/grpc/internal/thread.h"

#include <errno.h>

#include <cassert>
#include <memory>
#include <new>
#include <utility>

#include "platform/grpc/internal/dialer.h"

namespace vantrel::grpc::internal {
namespace {

// Out of memory or of threads is a lack of resources; anything else a plain error.
Status Failure(int error) {
  if (error == ENOMEM || error == EAGAIN) return Status(Code::kResourceExhausted, SystemErrorText(error));
  return Status::Plain(SystemErrorText(error));
}

void* RunBody(void* arg) {
  // Takes ownership of the copy Start made, freeing it when the body returns.
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  assert(!joinable_);
  handle_ = other.handle_;
  joinable_ = std::exchange(other.joinable_, false);
  return *this;
}

Thread::~Thread() { assert(!joinable_); }

Result<Thread> Thread::Start(std::function<void()> body, size_t stack_size) {
  std::function<void()>* arg = new (std::nothrow) std::function<void()>(std::move(body));
  if (arg == nullptr) return Failure(ENOMEM);
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attr, stack_size);
    Thread thread;
    // A rejected stack size skips pthread_create and reports that error.
    if (error == 0) error = pthread_create(&thread.handle_, &attr, &RunBody, arg);
    pthread_attr_destroy(&attr);
    if (error == 0) {
      thread.joinable_ = true;
      return thread;
    }
  }
  // Reached only when no thread was created, so arg is still owned here.
  delete arg;
  return Failure(error);
}

void Thread::Join() {
  // The exchange makes a second Join, or a Join on a moved-from thread, do nothing.
  if (!std::exchange(joinable_, false)) return;
  pthread_join(handle_, nullptr);
}

}  // namespace vantrel::grpc::internal
