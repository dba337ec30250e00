// A once-guard with a done flag: one run of a step however many threads ask.
#ifndef VANTREL_PLATFORM_PROTOBUF_ONCE_H_
#define VANTREL_PLATFORM_PROTOBUF_ONCE_H_

#include <atomic>
#include <mutex>

namespace vantrel::protobuf {

// Runs a step exactly once in the process. Callers that arrive while it runs
// wait until it has finished; every caller then sees what it stored. After the
// step, Do is one atomic load: no lock, no allocation. Constant-initialised and
// trivially destroyed, so it can live at namespace scope.
class Once {
 public:
  constexpr Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  template <class F>
  void Do(F&& step) {
    if (done_.load(std::memory_order_acquire)) return;
    std::call_once(flag_, [&] {
      step();
      // Set only once the step's results are stored: a caller that finds the
      // flag set finds them complete.
      done_.store(true, std::memory_order_release);
    });
  }

  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::once_flag flag_;
  std::atomic<bool> done_{false};
};

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_ONCE_H_
