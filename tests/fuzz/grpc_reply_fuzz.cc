// libFuzzer target: the reply path. Every byte a server can send after the
// client's preface goes to the transport with no socket: the first-frame check,
// libnghttp2's framing, the header checks, the message framing and the stream's
// end. It must never crash, hang or leak, and each call must end exactly once.
//
// The first input byte picks the shape of the run: bit 0 puts a SETTINGS frame
// in front of the rest (so that the fuzzer need not find one), bit 1 cancels
// the call after the first read, and the upper six bits are the size of each
// read (0: everything at once).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/grpc/internal/transport.h"

namespace {

using vantrel::grpc::internal::RequestHeaders;
using vantrel::grpc::internal::StreamEvent;
using vantrel::grpc::internal::Transport;

constexpr uint64_t kTag = 1;
constexpr size_t kMaxMessage = 4194304;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Tally {
  int messages = 0;
  int ends = 0;
  void Add(const std::vector<StreamEvent>& events) {
    for (const StreamEvent& e : events) {
      Check(e.tag == kTag);
      Check(ends == 0);  // nothing follows the end
      if (e.kind == StreamEvent::Kind::kMessage) {
        Check(++messages == 1);  // the second message fails the call instead
      } else {
        ++ends;
        Check(!e.status.ok() || messages == 1);  // success needs one message
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t shape = data[0];
  std::string input;
  if (shape & 1) input.assign("\0\0\0\x04\0\0\0\0\0", 9);  // an empty SETTINGS frame
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t read_size = (shape >> 2) == 0 ? input.size() : (shape >> 2);
  const bool cancel = (shape & 2) != 0;

  vantrel::Result<std::unique_ptr<Transport>> created = Transport::Create();
  Check(created.ok());
  Transport& transport = **created;
  std::string out;
  Check(transport.TakeOutput(out).ok());

  Tally tally;
  bool started = false;
  bool cancelled = false;
  int32_t stream_id = 0;
  std::string_view rest = input;
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, read_size);
    rest.remove_prefix(piece.size());
    const vantrel::Status received = transport.Receive(piece);
    // As the connection does: a call is opened once the server's SETTINGS are in.
    if (!started && transport.settings_received()) {
      started = true;
      vantrel::Result<int32_t> id = transport.StartStream(
          kTag, RequestHeaders("/helloworld.Greeter/SayHello", "localhost:50051", std::chrono::seconds(1)),
          std::make_shared<const std::string>("\0\0\0\0\x07\x0a\x05World", 12), kMaxMessage);
      if (id.ok()) stream_id = *id;
    }
    out.clear();
    (void)transport.TakeOutput(out);
    tally.Add(transport.TakeEvents());
    if (!received.ok()) break;
    if (cancel && started && stream_id != 0 && !cancelled) {
      cancelled = true;
      transport.CancelStream(stream_id);
    }
  }
  // The connection ends: every call still open ends now.
  transport.FailStreams("error reading from server: EOF");
  tally.Add(transport.TakeEvents());
  if (stream_id != 0 && !cancelled) Check(tally.ends == 1);
  return 0;
}
