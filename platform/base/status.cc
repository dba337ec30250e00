/*
 * Names status codes and builds Status values. Literal texts are pointed at without copying, and
 * run-time texts are held in a shared string that the message view points into. ToString() renders
 * the "%v" form.
 */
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
  // Reached for numbers outside the enumerators, which a server may send: 42 gives "Code(42)".
  return "Code(" + std::to_string(static_cast<uint32_t>(code)) + ")";
}

Status::Status(Code code, StaticText description) noexcept : Status(code) {
  if (failed_) message_ = description.view();
}

Status Status::Plain(StaticText text) noexcept {
  // A plain error carries kUnknown as its code and is told apart from an RPC status by plain_.
  Status s(Code::kUnknown);
  s.plain_ = true;
  s.message_ = text.view();
  return s;
}

void Status::Own(std::string text) {
  owned_ = std::make_shared<const std::string>(std::move(text));
  // The view points into the shared string, so every copy of this Status keeps the text alive.
  message_ = *owned_;
}

std::string Status::ToString() const {
  if (!failed_) return "<nil>";
  if (plain_) return std::string(message_);
  // kNotFound with "no user" gives "rpc error: code = NotFound desc = no user".
  std::string out = "rpc error: code = " + CodeName(code_) + " desc = ";
  out += message_;
  return out;
}

}  // namespace vantrel
