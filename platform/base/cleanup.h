// Cleanup: runs a clean-up step when the scope ends, unless the process ends first.
#ifndef VANTREL_PLATFORM_BASE_CLEANUP_H_
#define VANTREL_PLATFORM_BASE_CLEANUP_H_

#include <utility>

namespace vantrel {

template <class F>
class [[nodiscard]] Cleanup {
 public:
  explicit Cleanup(F step) : step_(std::move(step)) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() { step_(); }

 private:
  F step_;
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_CLEANUP_H_
