#include "platform/base/status.h"

#include <utility>

namespace vantrel {

std::string CodeName(Code code) {
  // No default: a new enumerator without a name here is a compile warning.
  switch (code) {
    case Code::kOk: return "OK";
    case Code::kCanceled: return "Canceled";
    case Code::kUnknown: return "Unknown";
    case Code::kInvalidArgument: return "InvalidArgument";
    case Code::kDeadlineExceeded: return "DeadlineExceeded";
    case Code::kNotFound: return "NotFound";
    case Code::kAlreadyExists: return "AlreadyExists";
    case Code::kPermissionDenied: return "PermissionDenied";
    case Code::kResourceExhausted: return "ResourceExhausted";
    case Code::kFailedPrecondition: return "FailedPrecondition";
    case Code::kAborted: return "Aborted";
    case Code::kOutOfRange: return "OutOfRange";
    case Code::kUnimplemented: return "Unimplemented";
    case Code::kInternal: return "Internal";
    case Code::kUnavailable: return "Unavailable";
    case Code::kDataLoss: return "DataLoss";
    case Code::kUnauthenticated: return "Unauthenticated";
  }
  return "Code(" + std::to_string(static_cast<uint32_t>(code)) + ")";
}

Status::Status(Code code, std::string description) : code_(code), failed_(code != Code::kOk) {
  if (failed_) message_ = std::move(description);
}

Status Status::Plain(std::string text) {
  Status s(Code::kUnknown, std::move(text));
  s.plain_ = true;
  return s;
}

std::string Status::ToString() const {
  if (!failed_) return "<nil>";
  if (plain_) return message_;
  return "rpc error: code = " + CodeName(code_) + " desc = " + message_;
}

}  // namespace vantrel
