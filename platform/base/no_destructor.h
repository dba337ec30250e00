// NoDestructor: a process-wide object that is made once and never destroyed, so
// that threads still running while the process exits can go on using it.
#ifndef VANTREL_PLATFORM_BASE_NO_DESTRUCTOR_H_
#define VANTREL_PLATFORM_BASE_NO_DESTRUCTOR_H_

#include <utility>

namespace vantrel {

// Holds a T whose destructor never runs: the T lives in a union, whose member
// nothing destroys. The constructor is constexpr whenever T's is, so a
// namespace-scope NoDestructor can be `constinit` whatever T's destructor is
// (a mutex, a string). Use it for objects of static storage duration only;
// anywhere else it leaks.
template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit constexpr NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  constexpr ~NoDestructor() {}  // leaves `value_` alone

  T* get() { return &value_; }
  const T* get() const { return &value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_NO_DESTRUCTOR_H_
