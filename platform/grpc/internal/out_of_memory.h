// The gRPC runtime's out-of-memory statuses, one place for all their texts.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_OUT_OF_MEMORY_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_OUT_OF_MEMORY_H_

#include "platform/base/status.h"

namespace vantrel::grpc::internal {

// What the client was doing when memory ran out.
enum class OutOfMemoryWhile {
  kCreatingTheConnection,
  kConnecting,
  kMakingTheCall,
  kEncodingTheRequest,
  kOpeningTheStream,
  kReadingFromServer,
  kWritingToServer,
  kDecodingTheReply,
  kClosingTheConnection,
};

// ResourceExhausted "grpc: out of memory while DOING", e.g. "... while making
// the call". The texts are literals: reporting a lack of memory needs none.
// Users and scripts match these texts exactly.
Status OutOfMemoryStatus(OutOfMemoryWhile doing) noexcept;

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_OUT_OF_MEMORY_H_
