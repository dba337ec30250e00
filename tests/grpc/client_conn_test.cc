/*
 * Tests ClientConn end to end against a fake HTTP/2 server on loopback: Dial creates the
 * connection, and Invoke runs a unary SayHello call that fills the generated request and reply
 * records. Call options run their Before hooks in list order, and a hook may change the call's
 * settings or refuse the call. Their After hooks run once the call has ended. Further cases cover
 * codec errors, size limits, what Dial rejects without the network, allocation failures inside
 * Dial, and the refusal of streams.
 */
#include "platform/grpc/client_conn.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <vector>

#include "gen/helloworld.pb.h"
#include "tests/grpc/h2_peer.h"
#include "tests/support/failing_allocator.h"

namespace vantrel::grpc {
namespace {

using testing::FakeServer;
using testing::Frame;
using testing::kData;
using testing::kHeaders;
using testing::kOkTrailers;
using testing::kReplyHeaders;
using testing::Message;
using testing::Peer;

// Records its hooks' runs in a shared log; may refuse the call or change its settings.
class RecordingOption final : public CallOption {
 public:
  // The log is held by reference, so it must outlive the option. The default refusal is an empty
  // Status, which the tests show lets the call go on.
  RecordingOption(std::string name, std::vector<std::string>& log, Status refusal = Status(),
                  std::function<void(CallSettings&)> change = nullptr)
      : name_(std::move(name)), log_(log), refusal_(std::move(refusal)), change_(std::move(change)) {}
  Status Before(CallSettings& settings) const override {
    log_.push_back(name_ + ".Before");
    // The settings change is applied before the refusal is returned, so a refusing option still
    // changes them.
    if (change_) change_(settings);
    return refusal_;
  }
  void After(const CallSettings&) const override { log_.push_back(name_ + ".After"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  Status refusal_;
  std::function<void(CallSettings&)> change_;
};

// Dials with insecure credentials, which Dial requires. On failure it records a non-fatal test
// failure and returns null.
std::unique_ptr<ClientConn> DialOrDie(const std::string& target) {
  Result<std::unique_ptr<ClientConn>> conn = Dial(context::Context::Background(), target, {WithInsecureCredentials()});
  EXPECT_TRUE(conn.ok()) << conn.status().ToString();
  return conn.ok() ? std::move(*conn) : nullptr;
}

Status Greet(ClientConn& conn, gen::HelloRequest& request, gen::HelloReply& reply, CallOptions options = {}) {
  return conn.Invoke(context::Context::Background(), "/helloworld.Greeter/SayHello", protobuf::MessageRef(&request),
                     protobuf::MessageRef(&reply), options);
}

TEST(ClientConnTest, HooksRunBeforeInOrderAndAfterOnceTheCallEnds) {
  FakeServer server;  // refuses connections: the call ends quickly
  std::unique_ptr<ClientConn> conn = DialOrDie(server.address());
  std::vector<std::string> log;
  const RecordingOption a("a", log), b("b", log), c("c", log);
  const CallOption* options[] = {&a, &b, &c};
  gen::HelloRequest request;
  gen::HelloReply reply;
  // With no server accepting, the call ends Unavailable, yet every After hook still runs.
  EXPECT_EQ(Greet(*conn, request, reply, options).code(), Code::kUnavailable);
  // All Before hooks run before any After hook, and the After hooks keep the list order rather
  // than reversing it.
  EXPECT_EQ(log, (std::vector<std::string>{"a.Before", "b.Before", "c.Before", "a.After", "b.After", "c.After"}));
  EXPECT_TRUE(conn->Close().ok());
}

TEST(ClientConnTest, BeforeHookErrorRefusesTheCallUnchanged) {
  FakeServer server;
  server.Listen();
  std::unique_ptr<ClientConn> conn = DialOrDie(server.address());
  std::vector<std::string> log;
  const Status refusal = Status::Plain("not today");
  const RecordingOption a("a", log), b("b", log, refusal), c("c", log);
  const CallOption* options[] = {&a, &b, &c};
  gen::HelloRequest request;
  gen::HelloReply reply;
  // b's refusal comes back unchanged, not turned into an rpc error. The log shows that c's Before
  // never runs and that no After hook runs.
  EXPECT_EQ(Greet(*conn, request, reply, options), refusal);
  EXPECT_EQ(log, (std::vector<std::string>{"a.Before", "b.Before"}));
  // The server accepts and handshakes only after the call, so it can read every frame the client
  // sent until close; none of those frames may be HEADERS.
  Peer peer = server.Accept();
  peer.Handshake();
  EXPECT_TRUE(conn->Close().ok());
  for (const auto& frame : peer.ReadUntilClose()) EXPECT_NE(frame.type, kHeaders) << "a refused call sends nothing";
}

// A connection to a server that answers each request with `reply` (or resets nothing and waits).
class GreeterPeer {
 public:
  // Listening starts before the caller dials. The async task accepts the connection and answers
  // each request with headers, one data frame holding reply_, and OK trailers that end the stream.
  explicit GreeterPeer(std::string reply) : reply_(std::move(reply)) {
    server_.Listen();
    serving_ = std::async(std::launch::async, [this] {
      Peer peer = server_.Accept();
      if (!peer.valid()) return std::vector<Peer::Request>{};
      peer.Handshake();
      std::vector<Peer::Request> requests;
      // The loop ends when ReadRequest yields nothing, which the tests bring about by closing the
      // connection.
      while (std::optional<Peer::Request> request = peer.ReadRequest()) {
        requests.push_back(*request);
        std::string bytes = peer.hpack.Headers(request->stream_id, kReplyHeaders);
        bytes += Frame(kData, 0, request->stream_id, Message(reply_));
        bytes += peer.hpack.Headers(request->stream_id, kOkTrailers, /*end_stream=*/true);
        // The three parts go out in one write. Each is encoded in its own statement, in wire
        // order, so the header encoder's table changes in the order the client decodes.
        peer.Send(bytes);
      }
      return requests;
    });
  }
  std::string address() const { return server_.address(); }
  // get() waits for the serving task, which ends only after the client closes; call it after
  // Close, and only once.
  std::vector<Peer::Request> requests() { return serving_.get(); }

 private:
  FakeServer server_;
  std::string reply_;
  // Declared last, this future is destroyed first. A std::async future waits for its task in its
  // destructor, so the task never outlives server_ or reply_.
  std::future<std::vector<Peer::Request>> serving_;
};

TEST(ClientConnTest, RequestIsFramedAndReplyDecodedIntoTheRecord) {
  // Nine bytes: a field that fills Message with "Hello", then two bytes HelloReply does not
  // define, which must land in unknownFields.
  GreeterPeer peer(std::string("\x0a\x05Hello\x18\x01", 9));
  std::unique_ptr<ClientConn> conn = DialOrDie(peer.address());
  gen::HelloRequest request;
  request.Name = "World";
  gen::HelloReply reply;
  // Setting a value beforehand shows that decoding replaces the field.
  reply.Message = "stale";
  ASSERT_TRUE(Greet(*conn, request, reply).ok());
  EXPECT_EQ(reply.Message, "Hello");
  EXPECT_EQ(reply.unknownFields, "\x18\x01") << "fields the schema does not know are kept";
  EXPECT_TRUE(conn->Close().ok());
  const std::vector<Peer::Request> requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Twelve bytes: the five-byte gRPC prefix (a zero compression flag and the big-endian length 7),
  // then the 7 encoded bytes of Name "World".
  EXPECT_EQ(requests[0].body, std::string("\0\0\0\0\x07\x0a\x05World", 12));
}

TEST(ClientConnTest, CodecFailuresHaveTheirTexts) {
  // The reply's string field holds a byte that is not valid UTF-8, so decoding the reply fails.
  GreeterPeer peer("\x0a\x01\xff");
  std::unique_ptr<ClientConn> conn = DialOrDie(peer.address());
  gen::HelloRequest request;
  gen::HelloReply reply;
  // Invalid UTF-8 in the request fails while marshaling, before anything is sent.
  request.Name = "\xff";
  EXPECT_EQ(Greet(*conn, request, reply).ToString(),
            "rpc error: code = Internal desc = grpc: error while marshaling: string field contains invalid UTF-8");
  request.Name = "ok";
  EXPECT_EQ(Greet(*conn, request, reply).ToString(),
            "rpc error: code = Internal desc = grpc: failed to unmarshal the received message: string field contains "
            "invalid UTF-8");
  EXPECT_TRUE(conn->Close().ok());
  // Only the second call's request reached the server.
  EXPECT_EQ(peer.requests().size(), 1u) << "the request that did not encode never went out";
}

TEST(ClientConnTest, HooksCanChangeTheSizeLimits) {
  GreeterPeer peer("\x0a\x02hi");
  std::unique_ptr<ClientConn> conn = DialOrDie(peer.address());
  std::vector<std::string> log;
  gen::HelloRequest request;
  request.Name = "World";
  gen::HelloReply reply;
  // The request encodes to 7 bytes, one above the limit of 6 set by the hook, so the send is
  // refused with both sizes in the error text.
  const RecordingOption small_send("send", log, Status(), [](CallSettings& s) { s.max_send_message_size = 6; });
  const CallOption* send_options[] = {&small_send};
  EXPECT_EQ(Greet(*conn, request, reply, send_options).ToString(),
            "rpc error: code = ResourceExhausted desc = grpc: trying to send message larger than max (7 vs. 6)");
  // The 4-byte reply exceeds the receive limit of 3 set by this hook, which gives "4 vs. 3".
  const RecordingOption small_receive("receive", log, Status(), [](CallSettings& s) { s.max_receive_message_size = 3; });
  const CallOption* receive_options[] = {&small_receive};
  EXPECT_EQ(Greet(*conn, request, reply, receive_options).ToString(),
            "rpc error: code = ResourceExhausted desc = grpc: received message larger than max (4 vs. 3)");
  EXPECT_TRUE(conn->Close().ok());
}

TEST(ClientConnTest, DialFailsOnlyForWhatItCanTellWithoutTheNetwork) {
  const struct {
    const char* name;
    const char* target;
    bool credentials;
    const char* https_proxy;
    const char* want;  // null: creation succeeds
  } kCases[] = {
      {"nothing listens: still created", "127.0.0.1:1", true, nullptr, nullptr},
      {"no transport credentials", "localhost:50051", false, nullptr,
       "grpc: no transport security set (use WithInsecureCredentials() explicitly or set credentials)"},
      {"a bad escape", "localhost:50%zz", true, nullptr,
       "parse \"passthrough:///localhost:50%zz\": invalid URL escape \"%zz\""},
      {"a proxy setting that does not parse", "localhost:grpc", true, "http://proxy.example:port",
       "failed to exit idle mode: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.https_proxy) {
      setenv("HTTPS_PROXY", c.https_proxy, 1);
    } else {
      unsetenv("HTTPS_PROXY");
    }
    Result<std::unique_ptr<ClientConn>> conn =
        c.credentials ? Dial(context::Context::Background(), c.target, {WithInsecureCredentials()})
                      : Dial(context::Context::Background(), c.target, {});
    // The variable is cleared right after Dial so it cannot reach later cases or tests.
    unsetenv("HTTPS_PROXY");
    // A null want means Dial must succeed and the connection is closed. Otherwise the error text
    // must begin with want, and rfind at position 0 returning 0 is that prefix check.
    if (c.want == nullptr) {
      ASSERT_TRUE(conn.ok()) << conn.status().ToString();
      EXPECT_TRUE((*conn)->Close().ok());
      continue;
    }
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.status().ToString().rfind(c.want, 0), 0u) << conn.status().ToString();
  }
}

// Counts this thread's allocations in one successful Dial. It then reruns Dial with allocation n
// failing, alone or from n onward, for every n from 0 to that count. A Dial that saw no failure
// must succeed; any other must return an rpc status with ResourceExhausted.
TEST(ClientConnTest, DialReportsMemoryRunningOutAsResourceExhausted) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  // With no proxy setting, every Dial takes the same path as the counted one.
  unsetenv("HTTPS_PROXY");
  // The allocations of this thread: the I/O thread's are the connection's.
  int allocations = 0;
  {
    CountAllocations count;
    Result<std::unique_ptr<ClientConn>> conn =
        Dial(context::Context::Background(), "127.0.0.1:1", {WithInsecureCredentials()});
    allocations = count.count();
    ASSERT_TRUE(conn.ok()) << conn.status().ToString();
    EXPECT_TRUE((*conn)->Close().ok());
  }
  ASSERT_GT(allocations, 0);
  for (bool onward : {false, true}) {
    for (int n = 0; n <= allocations; ++n) {
      SCOPED_TRACE(std::string(onward ? "onward from " : "only ") + std::to_string(n));
      Result<std::unique_ptr<ClientConn>> conn = Status(Code::kInternal, "not made");
      int failed = 0;
      {
        FailAllocations fail(n, onward);
        conn = Dial(context::Context::Background(), "127.0.0.1:1", {WithInsecureCredentials()});
        failed = fail.failed();
      }
      if (failed == 0) {
        ASSERT_TRUE(conn.ok()) << conn.status().ToString();
        EXPECT_TRUE((*conn)->Close().ok());
        continue;
      }
      ASSERT_FALSE(conn.ok());
      EXPECT_TRUE(conn.status().is_rpc()) << conn.status().ToString();
      EXPECT_EQ(conn.status().code(), Code::kResourceExhausted) << conn.status().ToString();
    }
  }
}

// Nothing listens at port 1, yet the connection is still created, and NewStream is refused with
// Unimplemented.
TEST(ClientConnTest, StreamsAreNotOffered) {
  std::unique_ptr<ClientConn> conn = DialOrDie("127.0.0.1:1");
  Result<std::unique_ptr<ClientStream>> stream =
      conn->NewStream(context::Context::Background(), StreamDesc{}, "/a/B", {});
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.status().code(), Code::kUnimplemented);
  EXPECT_TRUE(conn->Close().ok());
}

}  // namespace
}  // namespace vantrel::grpc
