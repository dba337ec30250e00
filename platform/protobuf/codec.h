// Binary wire codec entry points for generated records, as the gRPC runtime uses them.
#ifndef VANTREL_PLATFORM_PROTOBUF_CODEC_H_
#define VANTREL_PLATFORM_PROTOBUF_CODEC_H_

#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/protobuf/message.h"

namespace vantrel::protobuf {

// Appends the wire form of `m` to `out`, sizing it first (which stores the
// size in the record's sizeCache). Fails with the plain error "string field
// contains invalid UTF-8", or ResourceExhausted "proto: out of memory"; `out`
// is then left as it was.
Status MarshalAppend(std::string& out, const MessageRef& m);

// Resets the record through its own Reset, then fills it from `in`; nothing in
// the record refers to `in` afterwards. Fails with the plain errors "string
// field contains invalid UTF-8" or "proto: cannot parse invalid wire-format data",
// or with ResourceExhausted "proto: out of memory", which leaves the record reset.
Status Unmarshal(std::string_view in, const MessageRef& m);

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_CODEC_H_
