/*
 * Maps each stage of a call at which memory ran out to a resource-exhausted status whose text
 * names that stage.
 */
#include "platform/grpc/internal/out_of_memory.h"

namespace vantrel::grpc::internal {

// Every case returns the same code, kResourceExhausted, so callers can test the code alone and
// read the stage from the message.
Status OutOfMemoryStatus(OutOfMemoryWhile doing) noexcept {
  // No default: a new value without a text here is a compile warning.
  switch (doing) {
    case OutOfMemoryWhile::kCreatingTheConnection:
      return Status(Code::kResourceExhausted, "grpc: out of memory while creating the connection");
    case OutOfMemoryWhile::kConnecting:
      return Status(Code::kResourceExhausted, "grpc: out of memory while connecting");
    case OutOfMemoryWhile::kMakingTheCall:
      return Status(Code::kResourceExhausted, "grpc: out of memory while making the call");
    case OutOfMemoryWhile::kEncodingTheRequest:
      return Status(Code::kResourceExhausted, "grpc: out of memory while encoding the request");
    case OutOfMemoryWhile::kOpeningTheStream:
      return Status(Code::kResourceExhausted, "grpc: out of memory while opening the stream");
    case OutOfMemoryWhile::kReadingFromServer:
      return Status(Code::kResourceExhausted, "grpc: out of memory while reading from server");
    case OutOfMemoryWhile::kWritingToServer:
      return Status(Code::kResourceExhausted, "grpc: out of memory while writing to server");
    case OutOfMemoryWhile::kDecodingTheReply:
      return Status(Code::kResourceExhausted, "grpc: out of memory while decoding the reply");
    case OutOfMemoryWhile::kClosingTheConnection:
      return Status(Code::kResourceExhausted, "grpc: out of memory while closing the connection");
  }
  // Reached only for a value outside the enumeration, such as an integer cast to it; it still
  // gives resource-exhausted, with a text that names no stage.
  return Status(Code::kResourceExhausted, "grpc: out of memory");
}

}  // namespace vantrel::grpc::internal
