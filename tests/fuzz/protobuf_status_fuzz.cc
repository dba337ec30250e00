// libFuzzer target: decoding a server's status record (grpc-status-details-bin)
// never crashes or leaks, and what it keeps encodes and decodes back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/protobuf/internal/wire.h"
#include "platform/protobuf/status_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel::protobuf;
  StatusRecord r{};
  if (!DecodeStatusRecord(std::string_view(reinterpret_cast<const char*>(data), size), r).ok()) return 0;
  const std::string text = StatusRecordText(r);

  internal::SizeRecord(&r, kStatusRecordType);
  std::string out;
  if (internal::EncodeRecord(&r, kStatusRecordType, out) != internal::WireError::kOk) std::abort();
  StatusRecord again{};
  if (!DecodeStatusRecord(out, again).ok() || StatusRecordText(again) != text) std::abort();
  return 0;
}
