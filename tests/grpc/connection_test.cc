#include "platform/grpc/internal/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/grpc/internal/h2.h"
#include "tests/grpc/h2_peer.h"
#include "tests/support/failing_allocator.h"

namespace vantrel::grpc {
namespace {

using std::chrono::milliseconds;
using testing::FakeServer;
using testing::Frame;
using testing::kAck;
using testing::kData;
using testing::kEndStream;
using testing::kGoaway;
using testing::kHeaders;
using testing::kOkTrailers;
using testing::kPing;
using testing::kReplyHeaders;
using testing::kRstStream;
using testing::Message;
using testing::Peer;
using testing::SentFrame;
using testing::Uint32;
using Clock = std::chrono::steady_clock;
namespace h2 = internal::h2;

const std::string kRequest = Message("\x0a\x05World");
constexpr std::string_view kMethod = "/helloworld.Greeter/SayHello";

std::unique_ptr<Connection> Start(const FakeServer& server) {
  Result<std::unique_ptr<Connection>> started =
      Connection::Start({internal::Target{server.address(), server.address()}, std::nullopt, [] { return 0.5; }});
  EXPECT_TRUE(started.ok()) << started.status().ToString();
  return started.ok() ? std::move(*started) : nullptr;
}

// One call on its own thread; the test plays the server meanwhile.
struct AsyncCall {
  AsyncCall(Connection& connection, context::Context ctx,
            std::function<Status(std::string_view)> decode = [](std::string_view) { return Status(); },
            std::function<Status(std::string&)> encode = [](std::string& out) {
              out = kRequest;
              return Status();
            })
      : decode(std::move(decode)), encode(std::move(encode)) {
    result = std::async(std::launch::async, [&connection, ctx, this] {
      return connection.RoundTrip(ctx, kMethod, 4194304, this->encode, this->decode);
    });
  }
  Status Get() {
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
  }
  std::function<Status(std::string_view)> decode;
  std::function<Status(std::string&)> encode;
  std::future<Status> result;
};

// Answers one request on `peer` with a message and status OK.
void Answer(Peer& peer, uint32_t stream, std::string_view reply = "\x0a\x02hi") {
  // One statement each: the encoder's table must change in wire order.
  std::string bytes = peer.hpack.Headers(stream, kReplyHeaders);
  bytes += Frame(kData, 0, stream, Message(reply));
  bytes += peer.hpack.Headers(stream, kOkTrailers, /*end_stream=*/true);
  peer.Send(bytes);
}

bool WaitForState(const Connection& connection, Connection::State want) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (connection.state() != want) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::optional<SentFrame> FindFrame(const std::vector<SentFrame>& frames, uint8_t type) {
  for (const SentFrame& f : frames) {
    if (f.type == type) return f;
  }
  return std::nullopt;
}

// A connection to a listening loopback server, and the server's end of it.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Listen();
    connection_ = Start(server_);
    ASSERT_NE(connection_, nullptr);
  }

  // Accepts the client and completes the HTTP/2 set-up.
  Peer Connect() {
    Peer peer = server_.Accept();
    EXPECT_TRUE(peer.valid());
    if (peer.valid()) peer.Handshake();
    return peer;
  }

  // Connects and answers one call, so that the connection is ready.
  Peer ConnectWithOneCall() {
    AsyncCall call(*connection_, context::Context::Background());
    Peer peer = Connect();
    std::optional<Peer::Request> request = peer.ReadRequest();
    EXPECT_TRUE(request.has_value());
    if (request) Answer(peer, request->stream_id);
    EXPECT_TRUE(call.Get().ok());
    return peer;
  }

  FakeServer server_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(ConnectionTest, CallSucceedsAndCloseSendsOneGoawayThenCloses) {
  std::string decoded;
  AsyncCall call(*connection_, context::Context::Background(), [&decoded](std::string_view m) {
    decoded = std::string(m);
    return Status();
  });
  Peer peer = Connect();
  std::optional<Peer::Request> request = peer.ReadRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->stream_id, 1u);
  EXPECT_EQ(request->body, kRequest);
  EXPECT_EQ(request->fields.size(), 7u) << "no deadline, no grpc-timeout";
  Answer(peer, 1);
  EXPECT_TRUE(call.Get().ok());
  EXPECT_EQ(decoded, "\x0a\x02hi");

  EXPECT_TRUE(connection_->Close().ok());
  const std::vector<SentFrame> rest = peer.ReadUntilClose();
  EXPECT_TRUE(peer.eof()) << "the close ends the TCP connection";
  ASSERT_FALSE(rest.empty());
  const SentFrame& goaway = rest.back();
  EXPECT_EQ(goaway.type, kGoaway);
  EXPECT_EQ(goaway.payload, Uint32(1) + Uint32(h2::kNoError) + "client transport shutdown");
  EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](const SentFrame& f) { return f.type == kGoaway; }), 1);

  const Status again = connection_->Close();
  EXPECT_EQ(again.ToString(), "rpc error: code = Canceled desc = grpc: the client connection is closing");
}

TEST_F(ConnectionTest, StreamsCountUpAndTheGoawayNamesTheLast) {
  Peer peer = ConnectWithOneCall();
  AsyncCall second(*connection_, context::Context::Background());
  std::optional<Peer::Request> request = peer.ReadRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->stream_id, 3u);
  Answer(peer, 3);
  const Status second_status = second.Get();
  ASSERT_TRUE(second_status.ok()) << second_status.ToString();
  ASSERT_TRUE(connection_->Close().ok());
  std::optional<SentFrame> goaway = FindFrame(peer.ReadUntilClose(), kGoaway);
  ASSERT_TRUE(goaway.has_value());
  EXPECT_EQ(goaway->payload.substr(0, 4), Uint32(3));
}

TEST(ConnectionAttemptTest, NothingListeningFailsEveryCallAtOnceWithTheDialError) {
  FakeServer server;  // bound, not listening: connects are refused
  std::unique_ptr<Connection> connection = Start(server);
  const std::string want = "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
                           "dialing: dial tcp " + server.address() + ": connect: connection refused\"";
  EXPECT_EQ(AsyncCall(*connection, context::Context::Background()).Get().ToString(), want);
  const auto failed = Clock::now();
  EXPECT_EQ(connection->state(), Connection::State::kTransientFailure);
  // In transient failure a call fails at once, even without a deadline.
  EXPECT_EQ(AsyncCall(*connection, context::Context::Background()).Get().ToString(), want);
  // The close does not wait for the back-off, which ends a second after the
  // failure: a close begun well before that ends before it too.
  const auto closing = Clock::now();
  EXPECT_TRUE(connection->Close().ok());
  if (closing < failed + milliseconds(500)) {
    EXPECT_LT(Clock::now(), failed + milliseconds(1000));
  }
  EXPECT_EQ(connection->state(), Connection::State::kShutdown);
}

TEST(ConnectionAttemptTest, LaterAttemptAfterTheBackoffSucceeds) {
  FakeServer server;
  std::unique_ptr<Connection> connection = Start(server);
  ASSERT_TRUE(WaitForState(*connection, Connection::State::kTransientFailure));
  server.Listen();
  // b(0) = 1 s after the first failure, the second attempt connects.
  std::thread serve([&server] {
    Peer peer = server.Accept(milliseconds(5000));
    ASSERT_TRUE(peer.valid());
    peer.Handshake();
    if (std::optional<Peer::Request> request = peer.ReadRequest()) Answer(peer, request->stream_id);
    peer.ReadUntilClose();
  });
  ASSERT_TRUE(WaitForState(*connection, Connection::State::kReady));
  EXPECT_TRUE(AsyncCall(*connection, context::Context::Background()).Get().ok());
  EXPECT_TRUE(connection->Close().ok());
  serve.join();
}

TEST_F(ConnectionTest, DeadlineOrCancelWhileConnecting) {
  // The server accepts and never answers.
  {
    auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), milliseconds(200));
    const auto start = Clock::now();
    EXPECT_EQ(AsyncCall(*connection_, ctx).Get().ToString(),
              "rpc error: code = DeadlineExceeded desc = context deadline exceeded while waiting for connections to "
              "become ready");
    EXPECT_GE(Clock::now() - start, milliseconds(190));
    cancel();
  }
  {
    auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), std::chrono::seconds(30));
    AsyncCall call(*connection_, ctx);
    std::this_thread::sleep_for(milliseconds(50));
    cancel();
    EXPECT_EQ(call.Get().ToString(),
              "rpc error: code = Canceled desc = context canceled while waiting for connections to become ready");
  }
  Peer peer = server_.Accept();
  EXPECT_TRUE(connection_->Close().ok());
  // Before the server's SETTINGS there is no HTTP/2 connection to announce a close on.
  std::vector<SentFrame> frames = peer.ReadUntilClose();
  EXPECT_FALSE(FindFrame(frames, kGoaway).has_value());
  EXPECT_FALSE(FindFrame(frames, kHeaders).has_value());
}

TEST_F(ConnectionTest, DeadlineOrCancelAfterSendingResetsTheStream) {
  Peer peer = ConnectWithOneCall();
  struct Case {
    const char* name;
    bool cancel;
    const char* want;
  } const kCases[] = {
      {"deadline", false, "rpc error: code = DeadlineExceeded desc = context deadline exceeded"},
      {"cancel", true, "rpc error: code = Canceled desc = context canceled"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    bool played = false;
    // The request must go out before the deadline: on a machine too busy for
    // that, the case runs again with a deadline twice as long.
    for (milliseconds timeout(c.cancel ? 30000 : 200); !played && timeout <= milliseconds(30000); timeout *= 2) {
      auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), timeout);
      AsyncCall call(*connection_, ctx);
      std::optional<Peer::Request> request = peer.ReadRequest(timeout + milliseconds(1000));
      if (!request) {
        EXPECT_EQ(call.Get().ToString(), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
        continue;
      }
      if (c.cancel) cancel();
      EXPECT_EQ(call.Get().ToString(), c.want);
      std::optional<SentFrame> reset = peer.ReadFrame();
      while (reset && reset->type != kRstStream) reset = peer.ReadFrame();
      ASSERT_TRUE(reset.has_value());
      EXPECT_EQ(reset->stream_id, request->stream_id);
      EXPECT_EQ(reset->payload, Uint32(h2::kCancel));
      cancel();
      played = true;
    }
    EXPECT_TRUE(played) << "the request never went out before its deadline";
  }
  EXPECT_TRUE(connection_->Close().ok());
}

// Sends a PING and reads the client's frames up to its acknowledgement.
bool Ping(Peer& peer, std::string_view payload) {
  peer.Send(Frame(kPing, 0, 0, payload));
  while (std::optional<SentFrame> f = peer.ReadFrame()) {
    if (f->type == kPing && (f->flags & kAck) != 0 && f->payload == payload) return true;
  }
  return false;
}

TEST_F(ConnectionTest, AnEndAfterTheDeadlineIsTheDeadline) {
  // The caller is still decoding the message when the deadline passes; the
  // stream's end arrives after it, so the deadline ended the call first,
  // whatever the server sent. (A busy machine once let a server's own
  // "Deadline Exceeded" status through this way.) A server's CANCEL keeps its
  // own text.
  //
  // The order is kept by events, not by sleeps: the decode waits for the test,
  // the end goes out once the deadline has passed, and the decode returns only
  // once the I/O thread has handed the end to the call (it answers a PING in
  // the turn that reads it and hands that turn's stream ends over right after,
  // so a second PING answered proves the first turn done). Only the request
  // and the message must beat the deadline: on a machine too busy for that, a
  // case runs again with a deadline twice as long.
  Peer peer = ConnectWithOneCall();
  const std::string kDeadline = "rpc error: code = DeadlineExceeded desc = context deadline exceeded";
  const struct {
    const char* name;
    std::function<std::string(Peer&, uint32_t)> end;
    std::string want;
  } kCases[] = {
      {"OK", [](Peer& p, uint32_t id) { return p.hpack.Headers(id, kOkTrailers, true); }, kDeadline},
      {"the server's own deadline",
       [](Peer& p, uint32_t id) {
         return p.hpack.Headers(id, {{"grpc-status", "4"}, {"grpc-message", "Deadline Exceeded"}}, true);
       },
       kDeadline},
      {"another failure",
       [](Peer& p, uint32_t id) { return p.hpack.Headers(id, {{"grpc-status", "13"}, {"grpc-message", "no"}}, true); },
       kDeadline},
      {"the server's CANCEL", [](Peer&, uint32_t id) { return Frame(kRstStream, 0, id, Uint32(h2::kCancel)); },
       "rpc error: code = DeadlineExceeded desc = stream terminated by RST_STREAM with error code: CANCEL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    bool played = false;
    for (milliseconds timeout(100); !played && timeout <= std::chrono::seconds(10); timeout *= 2) {
      auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), timeout);
      const Clock::time_point deadline = *ctx.Deadline();
      std::promise<void> decoding;
      std::future<void> decoding_started = decoding.get_future();
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      AsyncCall call(*connection_, ctx, [&decoding, released](std::string_view) {
        decoding.set_value();
        released.wait();
        return Status();
      });
      // Without a request the deadline passed before it could go out.
      std::optional<Peer::Request> request = peer.ReadRequest();
      bool in_decode = false;
      if (request) {
        std::string reply = peer.hpack.Headers(request->stream_id, kReplyHeaders);
        reply += Frame(kData, 0, request->stream_id, Message("m"));
        peer.Send(reply);
        // The caller takes the message, or its deadline came first.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!(in_decode = decoding_started.wait_for(milliseconds(5)) == std::future_status::ready) &&
               call.result.wait_for(milliseconds(0)) != std::future_status::ready && Clock::now() < until) {
        }
      }
      if (in_decode) {
        std::this_thread::sleep_until(deadline);
        peer.Send(c.end(peer, request->stream_id));
        EXPECT_TRUE(Ping(peer, "first...") && Ping(peer, "second..")) << "the client answers PINGs";
      }
      release.set_value();
      const Status status = call.Get();
      cancel();
      if (in_decode) {
        EXPECT_EQ(status.ToString(), c.want);
        played = true;
      }
    }
    EXPECT_TRUE(played) << "the message never reached the caller before its deadline";
  }
  EXPECT_TRUE(connection_->Close().ok());
}

TEST_F(ConnectionTest, EncodeAndDecodeFailuresAreReturnedUnchanged) {
  const Status refused(Code::kInternal, "grpc: error while marshaling: no");
  AsyncCall encode_fails(
      *connection_, context::Context::Background(), [](std::string_view) { return Status(); },
      [&refused](std::string&) { return refused; });
  Peer peer = Connect();
  EXPECT_EQ(encode_fails.Get(), refused);

  const Status bad_reply = Status::Plain("cannot decode");
  AsyncCall decode_fails(*connection_, context::Context::Background(),
                         [&bad_reply](std::string_view) { return bad_reply; });
  std::optional<Peer::Request> request = peer.ReadRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->stream_id, 1u) << "the call that failed to encode sent nothing";
  peer.Send(peer.hpack.Headers(1, kReplyHeaders) + Frame(kData, 0, 1, Message("x")));
  EXPECT_EQ(decode_fails.Get(), bad_reply);
  std::optional<SentFrame> reset = peer.ReadFrame();
  while (reset && reset->type != kRstStream) reset = peer.ReadFrame();
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->payload, Uint32(h2::kCancel));
  EXPECT_TRUE(connection_->Close().ok());
}

TEST_F(ConnectionTest, NoTimeLeftSendsNothing) {
  Peer peer = ConnectWithOneCall();
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), milliseconds(0));
  EXPECT_EQ(AsyncCall(*connection_, ctx).Get().ToString(),
            "rpc error: code = DeadlineExceeded desc = context deadline exceeded");
  cancel();
  EXPECT_TRUE(connection_->Close().ok());
  const std::vector<SentFrame> frames = peer.ReadUntilClose();
  EXPECT_FALSE(FindFrame(frames, kHeaders).has_value());
  ASSERT_TRUE(FindFrame(frames, kGoaway).has_value());
  EXPECT_EQ(FindFrame(frames, kGoaway)->payload.substr(0, 4), Uint32(1));
}

TEST_F(ConnectionTest, LostConnectionFailsTheCallWhichTheNextCallReconnects) {
  {
    AsyncCall call(*connection_, context::Context::Background());
    Peer peer = Connect();
    ASSERT_TRUE(peer.ReadRequest().has_value());
    peer = Peer(-1);  // the server goes away with the call open
    EXPECT_EQ(call.Get().ToString(),
              "rpc error: code = Unavailable desc = connection error: desc = \"error reading from server: EOF\"");
  }
  ASSERT_TRUE(WaitForState(*connection_, Connection::State::kIdle));
  AsyncCall after(*connection_, context::Context::Background());
  Peer peer = Connect();
  ASSERT_TRUE(peer.valid()) << "a call asks for a new connection";
  std::optional<Peer::Request> request = peer.ReadRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->stream_id, 1u);
  Answer(peer, 1);
  EXPECT_TRUE(after.Get().ok());
  EXPECT_TRUE(connection_->Close().ok());
}

// A server that drains each connection right after its SETTINGS: the call
// goes out on the next connection once, then fails with the refusal. The
// first connection, which ended before the call came, must not make the third
// wait for the back-off (1 s, beyond the call's deadline here).
TEST_F(ConnectionTest, AConnectionEndedBeforeAnyCallCameDelaysNothing) {
  auto drain = [](Peer peer) {
    peer.Send(Frame(kGoaway, 0, 0, Uint32(0) + Uint32(h2::kNoError)));
    peer.ReadUntilClose(milliseconds(500));
  };
  drain(Connect());
  ASSERT_TRUE(WaitForState(*connection_, Connection::State::kIdle));
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), milliseconds(900));
  AsyncCall call(*connection_, ctx);
  for (int i = 0; i < 2; ++i) drain(Connect());
  EXPECT_EQ(call.Get().ToString(),
            "rpc error: code = Unavailable desc = stream refused by the server's GOAWAY: code: NO_ERROR, debug data: "
            "\"\"");
  cancel();
}

TEST_F(ConnectionTest, CloseEndsACallInFlight) {
  AsyncCall call(*connection_, context::Context::Background());
  Peer peer = Connect();
  ASSERT_TRUE(peer.ReadRequest().has_value());
  EXPECT_TRUE(connection_->Close().ok());
  EXPECT_EQ(call.Get().ToString(), "rpc error: code = Canceled desc = grpc: the client connection is closing");
  EXPECT_TRUE(FindFrame(peer.ReadUntilClose(), kGoaway).has_value());
  EXPECT_EQ(AsyncCall(*connection_, context::Context::Background()).Get().ToString(),
            "rpc error: code = Canceled desc = grpc: the client connection is closing");
}

TEST_F(ConnectionTest, DestroyingWithoutCloseClosesAndJoins) {
  Peer peer = Connect();
  ASSERT_TRUE(WaitForState(*connection_, Connection::State::kReady));
  connection_.reset();
  EXPECT_TRUE(FindFrame(peer.ReadUntilClose(), kGoaway).has_value());
}

// Every allocation of a second call's way through a ready connection, on the
// I/O thread and on the calling thread, made to fail in turn, once and from
// then on. The call has no deadline: it must end by itself all the same, with
// its reply or with ResourceExhausted. A call taken from the queue used to be
// lost when its stream could not be opened, and one whose end could not be
// queued, never ended.
class ConnectionOutOfMemoryTest : public ::testing::TestWithParam<bool /*onward*/> {};

TEST_P(ConnectionOutOfMemoryTest, ACallEndsWhicheverAllocationFails) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  for (int n = 0;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n + 1) + " fails");
    FakeServer server;
    server.Listen();
    std::unique_ptr<Connection> connection = Start(server);
    ASSERT_NE(connection, nullptr);
    Peer peer(-1);
    {
      AsyncCall first(*connection, context::Context::Background());
      peer = server.Accept();
      ASSERT_TRUE(peer.valid());
      peer.Handshake();
      std::optional<Peer::Request> request = peer.ReadRequest();
      ASSERT_TRUE(request.has_value());
      Answer(peer, request->stream_id);
      ASSERT_TRUE(first.Get().ok());
    }
    Status status;
    bool ended = false;
    int failed = 0;
    {
      // This thread plays the server and allocates freely meanwhile.
      FailAllocations fail(n, GetParam(), AllocatingThreads::kOtherThreads);
      auto second = std::make_unique<AsyncCall>(*connection, context::Context::Background());
      // Most failures end the call before its request goes out.
      if (second->result.wait_for(milliseconds(100)) != std::future_status::ready) {
        if (std::optional<Peer::Request> request = peer.ReadRequest(std::chrono::seconds(1))) {
          Answer(peer, request->stream_id);
        } else if (Peer next = server.Accept(std::chrono::seconds(1)); next.valid()) {
          // The call went out once more, on a new connection.
          next.Handshake();
          if (std::optional<Peer::Request> again = next.ReadRequest()) Answer(next, again->stream_id);
          peer = std::move(next);
        }
      }
      ended = second->result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      if (ended) status = second->result.get();
      failed = fail.failed();
      // A lost call's thread would block the test in the future's destructor.
      if (!ended) (void)second.release();
    }
    ASSERT_TRUE(ended) << "the call is never lost";
    EXPECT_TRUE(status.ok() || status.code() == Code::kResourceExhausted) << status.ToString();
    (void)connection->Close();
    if (failed == 0) break;  // the whole call ran without a failure: every allocation had its turn
  }
}

INSTANTIATE_TEST_SUITE_P(OnceAndOnward, ConnectionOutOfMemoryTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Onward" : "Once"; });

}  // namespace
}  // namespace vantrel::grpc
