// Micro-benchmark of one call's frames through the HTTP/2 transport, with byte
// strings and no socket: the set-up, the request's HEADERS and DATA built, and
// a server's reply taken in and checked until the call's outcome is known.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/grpc/internal/transport.h"

namespace vantrel::grpc::internal {
namespace {

constexpr uint8_t kData = 0x0, kHeaders = 0x1, kSettings = 0x4;
constexpr uint8_t kEndStream = 0x1, kEndHeaders = 0x4;

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream_id, std::string_view payload = {}) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                  static_cast<char>(type),    static_cast<char>(flags),  static_cast<char>(stream_id >> 24),
                  static_cast<char>(stream_id >> 16), static_cast<char>(stream_id >> 8), static_cast<char>(stream_id)};
  return out + std::string(payload);
}

// A header block of literal fields without indexing, new names (RFC 7541,
// 6.2.2); every name and value here is shorter than 127 bytes.
std::string HeaderBlock(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += '\0';
    out += static_cast<char>(name.size());
    out += name;
    out += static_cast<char>(value.size());
    out += value;
  }
  return out;
}

// The greeting's reply as a server sends it on stream 1: response headers, the
// message "Hello World" behind its gRPC prefix, and the trailers.
std::string Reply() {
  const std::string message = std::string("\0\0\0\0\x0d\x0a\x0bHello World", 18);
  return Frame(kHeaders, kEndHeaders, 1, HeaderBlock({{":status", "200"}, {"content-type", "application/grpc"}})) +
         Frame(kData, 0, 1, message) +
         Frame(kHeaders, kEndHeaders | kEndStream, 1, HeaderBlock({{"grpc-status", "0"}, {"grpc-message", ""}}));
}

void BM_OneCallThroughTheTransport(benchmark::State& state) {
  const std::string server_settings = Frame(kSettings, 0, 0);
  const std::string reply = Reply();
  const auto request = std::make_shared<const std::string>(std::string("\0\0\0\0\x07\x0a\x05World", 12));
  size_t written = 0;
  for (auto _ : state) {
    Result<std::unique_ptr<Transport>> created = Transport::Create();
    if (!created.ok()) {
      state.SkipWithError("no transport");
      break;
    }
    Transport& transport = **created;
    std::string out;
    (void)transport.TakeOutput(out);  // the preface and SETTINGS
    if (!transport.Receive(server_settings).ok()) {
      state.SkipWithError("SETTINGS refused");
      break;
    }
    Result<int32_t> id = transport.StartStream(
        1, RequestHeaders("/helloworld.Greeter/SayHello", "localhost:50051", std::chrono::milliseconds(999)),
        request, 4194304);
    (void)transport.TakeOutput(out);  // the SETTINGS acknowledgement, HEADERS and DATA
    written = out.size();
    const Status received = transport.Receive(reply);
    const std::vector<StreamEvent> events = transport.TakeEvents();
    if (!id.ok() || !received.ok() || events.size() != 2 || events[0].kind != StreamEvent::Kind::kMessage ||
        events[1].kind != StreamEvent::Kind::kEnd || !events[1].status.ok()) {
      state.SkipWithError("the call did not end with its message and OK");
      break;
    }
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["client_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_OneCallThroughTheTransport);

}  // namespace
}  // namespace vantrel::grpc::internal
