// Error values that travel beside results: a gRPC status, or a plain error text.
// No exceptions cross a module boundary; every failure is one of these.
#ifndef VANTREL_PLATFORM_BASE_STATUS_H_
#define VANTREL_PLATFORM_BASE_STATUS_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantrel {

// gRPC status codes. A server may send any 32-bit value, so a Code can hold
// numbers beyond kUnauthenticated.
enum class Code : uint32_t {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// "OK", "Canceled", ... "Unauthenticated"; "Code(N)" with N unsigned for the rest.
// Users and scripts match these names exactly.
std::string CodeName(Code code);

// A text fixed at compile time, such as a string literal: a Status that
// carries one needs no memory, so failures can be reported when memory has
// run out.
class StaticText {
 public:
  template <size_t N>
  consteval StaticText(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// Either success, an RPC status (a code and a description) or a plain error
// (a text with no code of its own, such as "EOF" or a URL parse failure).
//
// A text made at run time is held once and shared by every copy, so copying
// and moving a Status never allocate; a literal text is not copied at all.
// Making a Status from a run-time text allocates, and throws std::bad_alloc,
// as std::string does, when memory has run out.
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // An RPC status. With kOk it is success, whatever the description says: the
  // text is dropped, and the result equals Status().
  Status(Code code, StaticText description) noexcept;
  template <class Text>
    requires std::constructible_from<std::string, Text&&> && (!std::is_array_v<std::remove_reference_t<Text>>)
  Status(Code code, Text&& description) : Status(code) {
    if (failed_) Own(std::string(std::forward<Text>(description)));
  }
  // A plain error that prints as `text` alone. Its code() is kUnknown.
  static Status Plain(StaticText text) noexcept;
  template <class Text>
    requires std::constructible_from<std::string, Text&&> && (!std::is_array_v<std::remove_reference_t<Text>>)
  static Status Plain(Text&& text) {
    Status s(Code::kUnknown);
    s.plain_ = true;
    s.Own(std::string(std::forward<Text>(text)));
    return s;
  }

  bool ok() const { return !failed_; }
  // True for an RPC status, false for success and for a plain error.
  bool is_rpc() const { return failed_ && !plain_; }
  Code code() const { return code_; }
  // The description of an RPC status, or the text of a plain error; empty
  // for success. Valid while this Status or a copy of it lives.
  std::string_view message() const { return message_; }

  // The same failure with another code (not kOk): the text is shared, not copied.
  Status WithCode(Code code) const noexcept {
    Status s = *this;
    if (failed_ && code != Code::kOk) s.code_ = code;
    return s;
  }

  // What "%v" prints: "rpc error: code = NAME desc = DESCRIPTION" for an RPC
  // status, the text for a plain error, and "<nil>" for success.
  std::string ToString() const;

  friend bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_ && a.failed_ == b.failed_ && a.plain_ == b.plain_ && a.message_ == b.message_;
  }

 private:
  explicit Status(Code code) noexcept : code_(code), failed_(code != Code::kOk) {}
  void Own(std::string text);

  Code code_ = Code::kOk;
  bool failed_ = false;
  bool plain_ = false;
  std::string_view message_;                   // a literal, or the text in owned_
  std::shared_ptr<const std::string> owned_;  // a text made at run time
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_STATUS_H_
