// Clang's thread-safety attributes, which let the compiler check which lock
// guards what (clang -Wthread-safety); other compilers see nothing.
#ifndef VANTREL_PLATFORM_BASE_THREAD_ANNOTATIONS_H_
#define VANTREL_PLATFORM_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VANTREL_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define VANTREL_THREAD_ANNOTATION_(x)
#endif

// A type whose objects are held and released, like a lock (`name` shows in
// the compiler's messages).
#define CAPABILITY(name) VANTREL_THREAD_ANNOTATION_(capability(name))
// An object that holds a capability for its scope, like MutexLock.
#define SCOPED_CAPABILITY VANTREL_THREAD_ANNOTATION_(scoped_lockable)
// A member read and written only while the capability is held.
#define GUARDED_BY(x) VANTREL_THREAD_ANNOTATION_(guarded_by(x))
// A pointer whose pointee is read and written only while the capability is held.
#define PT_GUARDED_BY(x) VANTREL_THREAD_ANNOTATION_(pt_guarded_by(x))
// A function its callers call holding the capabilities.
#define REQUIRES(...) VANTREL_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
// A function its callers must not call holding the capabilities (it takes them).
#define EXCLUDES(...) VANTREL_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
// A function that returns holding the capabilities (no argument: the object itself).
#define ACQUIRE(...) VANTREL_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
// A function that returns having released the capabilities.
#define RELEASE(...) VANTREL_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
// A function that returns holding the capabilities only when it returns
// `success` (the first argument: true or false).
#define TRY_ACQUIRE(...) VANTREL_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
// A function after whose return the capabilities count as held, unchecked.
#define ASSERT_CAPABILITY(x) VANTREL_THREAD_ANNOTATION_(assert_capability(x))
// A function the analysis skips; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS VANTREL_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace vantrel {

// One thread's own state as a capability, at no run-time cost: its members are
// GUARDED_BY(role); the thread's body holds it from Acquire() to Release(), and
// Assert() claims it for the rest of a scope known to run on that thread.
class CAPABILITY("role") ThreadRole {
 public:
  void Acquire() ACQUIRE() {}
  void Release() RELEASE() {}
  void Assert() const ASSERT_CAPABILITY(this) {}
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_THREAD_ANNOTATIONS_H_
