// libFuzzer target: decoding a server's reply never crashes or leaks, and what a
// decode keeps encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gen/helloworld.pb.h"
#include "platform/protobuf/codec.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vantrel::gen::HelloReply;
  using vantrel::protobuf::MessageRef;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  HelloReply r{};
  if (!vantrel::protobuf::Unmarshal(in, MessageRef(&r)).ok()) return 0;

  // Encoding gives the text (when set) and then the kept bytes unchanged.
  std::string out;
  Check(vantrel::protobuf::MarshalAppend(out, MessageRef(&r)).ok());
  std::string want;
  if (!r.Message.empty()) {
    want.push_back('\x0a');
    for (uint64_t n = r.Message.size(); true; n >>= 7) {
      if (n < 0x80) {
        want.push_back(static_cast<char>(n));
        break;
      }
      want.push_back(static_cast<char>((n & 0x7F) | 0x80));
    }
    want += r.Message;
  }
  want += r.unknownFields;
  Check(out == want);
  Check(r.sizeCache == static_cast<int32_t>(out.size()));

  // The kept bytes are in canonical tag form: decoding them again keeps them whole.
  HelloReply again{};
  Check(vantrel::protobuf::Unmarshal(out, MessageRef(&again)).ok());
  Check(again.Message == r.Message && again.unknownFields == r.unknownFields);
  return 0;
}
