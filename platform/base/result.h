// Result<T>: a value, or the non-OK Status that explains why there is none.
#ifndef VANTREL_PLATFORM_BASE_RESULT_H_
#define VANTREL_PLATFORM_BASE_RESULT_H_

#include <cassert>
#include <optional>
#include <utility>

#include "platform/base/status.h"

namespace vantrel {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // `status` must not be OK: a Result never holds success without a value.
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    if (status_.ok()) status_ = Status(Code::kInternal, "Result made from an OK status");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_RESULT_H_
