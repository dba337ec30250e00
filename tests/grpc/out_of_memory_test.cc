// The transport and the connection when memory runs out: every allocation of a
// call's way is made to fail in turn, once and from then on, and the call must
// still end exactly once, with its reply or with ResourceExhausted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/grpc/internal/transport.h"
#include "tests/grpc/h2_peer.h"
#include "tests/support/failing_allocator.h"

namespace vantrel::grpc::internal {
namespace {

using testing::Frame;
using testing::Hpack;
using testing::kData;
using testing::kEndHeaders;
using testing::kEndStream;
using testing::kHeaders;
using testing::kOkTrailers;
using testing::kReplyHeaders;
using testing::kSettings;
using testing::Message;

constexpr uint64_t kTag = 1;
const std::string kRequest = Message("\x0a\x05World");

// What became of the call's stream after one run with a failing allocation.
struct Outcome {
  bool stream = false;  // the call had become a stream
  int ends = 0;         // kEnd events for it
  Status end;           // the last of them
  bool threw = false;   // an allocation failure escaped (the connection then ends every call itself)
};

// One way through the transport, in steps; the step under test runs while
// allocations fail. The transport's answer to a failed step is what the
// connection does: it fails every stream that is still open.
class TransportOutOfMemoryTest : public ::testing::TestWithParam<bool /*onward*/> {
 protected:
  // Runs `before` normally, then `step` with the allocation after the first
  // `succeed_first` failing; false once no allocation of `step` failed.
  bool RunOnce(int succeed_first, const std::function<Status(Transport&)>& before,
               const std::function<Status(Transport&)>& step, Outcome& outcome) {
    Result<std::unique_ptr<Transport>> created = Transport::Create();
    EXPECT_TRUE(created.ok());
    if (!created.ok()) return false;
    Transport& transport = **created;
    std::string out;
    EXPECT_TRUE(transport.TakeOutput(out).ok());
    EXPECT_TRUE(transport.Receive(Frame(kSettings, 0, 0)).ok());
    EXPECT_TRUE(before(transport).ok());
    Status status;
    int failed = 0;
    {
      FailAllocations fail(succeed_first, GetParam());
      try {
        status = step(transport);
      } catch (const std::bad_alloc&) {
        outcome.threw = true;
      }
      failed = fail.failed();
    }
    outcome.stream = transport.open_streams() > 0;
    if (!outcome.threw && !status.ok()) transport.FailStreams("lost");
    for (const StreamEvent& event : transport.TakeEvents()) {
      if (event.tag == kTag && event.kind == StreamEvent::Kind::kEnd) {
        ++outcome.ends;
        outcome.end = event.status;
      }
    }
    return failed > 0;
  }

  void Sweep(const std::function<Status(Transport&)>& before, const std::function<Status(Transport&)>& step) {
    for (int n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n + 1) + " fails");
      Outcome outcome;
      if (!RunOnce(n, before, step, outcome)) break;
      EXPECT_LE(outcome.ends, 1);
      // The connection ends the call itself when its stream could not be
      // opened, or when the failure escaped.
      if (outcome.threw || (!outcome.stream && outcome.ends == 0)) continue;
      ASSERT_EQ(outcome.ends, 1) << "the call is never lost";
      EXPECT_TRUE(outcome.end.ok() || outcome.end.code() == Code::kResourceExhausted) << outcome.end.ToString();
    }
  }
};

Status StartCall(Transport& transport) {
  Result<int32_t> id = transport.StartStream(kTag, RequestHeaders("/a/B", "localhost:1", std::nullopt),
                                             std::make_shared<const std::string>(kRequest), 4194304);
  if (!id.ok()) return id.status();
  std::string out;
  return transport.TakeOutput(out);
}

std::string Reply() {
  Hpack hpack;
  // One statement each: the encoder's table must change in wire order.
  std::string reply = hpack.Headers(1, kReplyHeaders);
  reply += Frame(kData, 0, 1, Message("\x0a\x02hi"));
  reply += hpack.Headers(1, kOkTrailers, /*end_stream=*/true);
  return reply;
}

TEST_P(TransportOutOfMemoryTest, SendingTheRequest) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Sweep([](Transport&) { return Status(); }, StartCall);
}

TEST_P(TransportOutOfMemoryTest, ReceivingTheReply) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  const std::string reply = Reply();
  Sweep(StartCall, [&reply](Transport& transport) { return transport.Receive(reply); });
}

INSTANTIATE_TEST_SUITE_P(OnceAndOnward, TransportOutOfMemoryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Onward" : "Once"; });

}  // namespace
}  // namespace vantrel::grpc::internal
