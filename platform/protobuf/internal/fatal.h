// Ending the process from inside the runtime, for states that no caller can handle.
#ifndef VANTREL_PLATFORM_PROTOBUF_INTERNAL_FATAL_H_
#define VANTREL_PLATFORM_PROTOBUF_INTERNAL_FATAL_H_

#include <string_view>

namespace vantrel::protobuf::internal {

// Writes `report` and a newline to standard error, then ends the process with
// `status` at once: no exit handlers or static destructors run, as other
// threads may still be using what they would release.
[[noreturn]] void Fatal(std::string_view report, int status);

}  // namespace vantrel::protobuf::internal

#endif  // VANTREL_PLATFORM_PROTOBUF_INTERNAL_FATAL_H_
