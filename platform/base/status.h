// Error values that travel beside results: a gRPC status, or a plain error text.
// No exceptions cross a module boundary; every failure is one of these.
#ifndef VANTREL_PLATFORM_BASE_STATUS_H_
#define VANTREL_PLATFORM_BASE_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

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

// Either success, an RPC status (a code and a description) or a plain error
// (a text with no code of its own, such as "EOF" or a URL parse failure).
class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // An RPC status. With kOk it is success, whatever `description` says: the
  // text is dropped, and the result equals Status().
  Status(Code code, std::string description);
  // A plain error that prints as `text` alone. Its code() is kUnknown.
  static Status Plain(std::string text);

  bool ok() const { return !failed_; }
  // True for an RPC status, false for success and for a plain error.
  bool is_rpc() const { return failed_ && !plain_; }
  Code code() const { return code_; }
  // The description of an RPC status, or the text of a plain error.
  const std::string& message() const { return message_; }

  // What "%v" prints: "rpc error: code = NAME desc = DESCRIPTION" for an RPC
  // status, the text for a plain error, and "<nil>" for success.
  std::string ToString() const;

  friend bool operator==(const Status&, const Status&) = default;

 private:
  Code code_ = Code::kOk;
  bool failed_ = false;
  bool plain_ = false;
  std::string message_;
};

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_STATUS_H_
