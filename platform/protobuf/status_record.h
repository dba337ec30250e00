// gRPC's standard status record (google.rpc.Status with google.protobuf.Any
// details) as a record of this runtime, decoded and rendered without a registry.
#ifndef VANTREL_PLATFORM_PROTOBUF_STATUS_RECORD_H_
#define VANTREL_PLATFORM_PROTOBUF_STATUS_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/protobuf/message.h"
#include "platform/protobuf/record_type.h"

namespace vantrel::protobuf {

// google.protobuf.Any: type_url = 1 (string), value = 2 (bytes).
struct AnyRecord {
  MessageState state;  // stays unattached: no message-type record exists for it
  std::string TypeUrl;
  std::string Value;
  std::string unknownFields;
  int32_t sizeCache = 0;
};

// google.rpc.Status: code = 1 (int32), message = 2 (string), details = 3
// (repeated google.protobuf.Any).
struct StatusRecord {
  MessageState state;
  int32_t Code = 0;
  std::string Message;
  std::vector<std::unique_ptr<AnyRecord>> Details;
  std::string unknownFields;
  int32_t sizeCache = 0;
};

extern const RecordType kAnyRecordType;
extern const RecordType kStatusRecordType;

// Decodes a status record's wire form (as "grpc-status-details-bin" carries it,
// after base64) into `out`, which must be zeroed. Unknown fields, and known
// numbers with another wire type, are kept in unknownFields. Fails with the
// plain errors "proto: cannot parse invalid wire-format data" or "string field
// contains invalid UTF-8"; `out` then holds what was decoded before the fault.
Status DecodeStatusRecord(std::string_view in, StatusRecord& out);

// The record in the single-line text format (see TextString), for example
// `code:5 message:"gone" details:{type_url:"type.googleapis.com/x" value:"\x08\x01"}`.
std::string StatusRecordText(const StatusRecord& record);

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_STATUS_RECORD_H_
