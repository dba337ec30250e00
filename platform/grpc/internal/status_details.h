// The standard status record of gRPC's error model (google.rpc.Status), as a
// server sends it in "grpc-status-details-bin": decoded, and shown as text.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_STATUS_DETAILS_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_STATUS_DETAILS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::grpc::internal {

// google.rpc.Status: code = 1 (int32), message = 2 (string), details = 3
// (repeated google.protobuf.Any: type_url = 1 (string), value = 2 (bytes)).
struct StatusRecord {
  struct Any {
    std::string type_url;
    std::string value;
  };
  int32_t code = 0;
  std::string message;
  std::vector<Any> details;
};

// Decodes the record's wire form. Fields of other numbers, and known numbers
// with another wire type, are skipped as unknown. Returns nothing when the
// bytes are not well-formed or a text field is not valid UTF-8.
std::optional<StatusRecord> DecodeStatusRecord(std::string_view bytes);

// The record in a one-line text form: `code:5 message:"..." details:{type_url:"..." value:"..."}`,
// fields at their zero value left out, texts quoted with Quote().
std::string StatusRecordText(const StatusRecord& record);

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_STATUS_DETAILS_H_
