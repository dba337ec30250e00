/*
 * Checks the Greeter client stub against fake connections. FakeConn records the method, deadline,
 * options and encoded request of each Invoke, then answers with a preset status or preset reply
 * bytes; QuietConn just succeeds. The fixture builds a stub over FakeConn and a request named
 * World before each test. The tests show several things about SayHello. It passes the context and
 * request through unchanged. It puts its own marker option ahead of the caller's options without
 * writing into the caller's list. It returns a new reply on each call and returns errors
 * unchanged. Any failed allocation becomes ResourceExhausted before the connection is used.
 */
#include "gen/helloworld_grpc.pb.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/protobuf/codec.h"
#include "tests/support/failing_allocator.h"

namespace vantrel::gen {
namespace {

using namespace std::chrono_literals;

// A connection that records what the stub hands it and answers as told.
class FakeConn final : public grpc::ClientConnInterface {
 public:
  // Each call overwrites the recorded fields, so after a test they describe only the latest call.
  // Options are kept as copied pointers, so the option objects must outlive the checks.
  Status Invoke(const context::Context& ctx, std::string_view method, protobuf::MessageRef request,
                protobuf::MessageRef reply, grpc::CallOptions options) override {
    ++calls;
    this->method = std::string(method);
    deadline = ctx.Deadline();
    this->options.assign(options.begin(), options.end());
    encoded_request.clear();
    // The request is encoded again here so tests compare wire bytes. encoded_request is cleared
    // first because MarshalAppend appends.
    EXPECT_TRUE(protobuf::MarshalAppend(encoded_request, request).ok());
    // A non-ok answer returns before the reply is touched. With the default ok answer and empty
    // reply_bytes, decoding zero bytes gives an empty reply.
    if (!answer.ok()) return answer;
    return protobuf::Unmarshal(reply_bytes, reply);
  }
  Result<std::unique_ptr<grpc::ClientStream>> NewStream(const context::Context&, const grpc::StreamDesc&,
                                                        std::string_view, grpc::CallOptions) override {
    return Status(Code::kUnimplemented, "not used");
  }

  Status answer;
  std::string reply_bytes;
  int calls = 0;
  std::string method;
  std::optional<context::Clock::time_point> deadline;
  std::vector<const grpc::CallOption*> options;
  std::string encoded_request;
};

// This is true for every EmptyCallOption, both the stub's marker and ones the caller makes, so the
// tests also compare addresses.
bool IsMarker(const grpc::CallOption* option) {
  return dynamic_cast<const grpc::EmptyCallOption*>(option) != nullptr;
}

class GreeterStub : public ::testing::Test {
 protected:
  FakeConn conn;
  // The stub is built at construction, before SetUp, so the first test can check that building it
  // makes no call.
  std::unique_ptr<GreeterClient> client = NewGreeterClient(&conn);
  HelloRequest request;
  void SetUp() override { request.Name = "World"; }
};

TEST_F(GreeterStub, MakingTheStubTouchesNothing) { EXPECT_EQ(conn.calls, 0); }

TEST_F(GreeterStub, CallsSayHelloWithTheContextAndRequestUnchanged) {
  // The reply carries Hello in field 1: two prefix bytes plus five letters give the length 7.
  conn.reply_bytes = std::string("\x0a\x05" "Hello", 7);
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), 1s);
  auto reply = client->SayHello(ctx, &request);
  cancel();
  ASSERT_TRUE(reply.ok()) << reply.status().ToString();
  EXPECT_EQ((*reply)->Message, "Hello");
  EXPECT_EQ(conn.method, "/helloworld.Greeter/SayHello");
  // Equal deadlines show the stub hands on the caller's context rather than deriving one with a
  // new timeout.
  EXPECT_EQ(conn.deadline, ctx.Deadline());
  EXPECT_EQ(conn.encoded_request, std::string("\x0a\x05" "World", 7));
}

TEST_F(GreeterStub, WithoutCallerOptionsTheMarkerGoesAlone) {
  ASSERT_TRUE(client->SayHello(context::Context::Background(), &request).ok());
  ASSERT_EQ(conn.options.size(), 1u);
  EXPECT_TRUE(IsMarker(conn.options[0]));
}

TEST_F(GreeterStub, CallerOptionsFollowTheMarkerAndTheCallersListIsOnlyRead) {
  const grpc::EmptyCallOption a, b, spare;
  // Room behind the caller's two options must not be written into.
  std::array<const grpc::CallOption*, 4> storage = {&a, &b, &spare, &spare};
  ASSERT_TRUE(client->SayHello(context::Context::Background(), &request,
                               grpc::CallOptions(storage.data(), 2)).ok());
  ASSERT_EQ(conn.options.size(), 3u);
  EXPECT_TRUE(IsMarker(conn.options[0]));
  // Both a and the marker pass IsMarker, so only the address shows that the first entry is the
  // stub's own.
  EXPECT_NE(conn.options[0], &a);
  EXPECT_EQ(conn.options[1], &a);
  EXPECT_EQ(conn.options[2], &b);
  // All four slots still hold what the caller put there, including the two spare slots past the
  // span of length 2.
  EXPECT_EQ(storage[0], &a);
  EXPECT_EQ(storage[1], &b);
  EXPECT_EQ(storage[2], &spare);
  EXPECT_EQ(storage[3], &spare);
}

TEST_F(GreeterStub, ACallersMarkerIsPassedOnLikeAnyOption) {
  const grpc::EmptyCallOption own_marker;
  const grpc::CallOption* opts[] = {&own_marker};
  // opts is a one-element array passed as the option list. The stub does not merge the two
  // markers, so both arrive.
  ASSERT_TRUE(client->SayHello(context::Context::Background(), &request, opts).ok());
  ASSERT_EQ(conn.options.size(), 2u);
  EXPECT_TRUE(IsMarker(conn.options[0]));
  EXPECT_EQ(conn.options[1], &own_marker);
}

TEST_F(GreeterStub, EachCallGivesItsOwnReply) {
  // The literal is split because a is a hex digit: written as one escape, it would be swallowed
  // into a single byte.
  conn.reply_bytes = std::string("\x0a\x01" "a", 3);
  auto first = client->SayHello(context::Context::Background(), &request);
  conn.reply_bytes = std::string("\x0a\x01" "b", 3);
  auto second = client->SayHello(context::Context::Background(), &request);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Distinct pointers show each call makes its own reply instead of reusing one.
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ((*first)->Message, "a");
  EXPECT_EQ((*second)->Message, "b");
}

TEST_F(GreeterStub, AZeroByteReplyIsAnEmptyGreeting) {
  // reply_bytes is empty here, so the reply decodes from zero bytes and must still be a non-null
  // record.
  auto reply = client->SayHello(context::Context::Background(), &request);
  ASSERT_TRUE(reply.ok());
  ASSERT_NE(reply->get(), nullptr);
  EXPECT_EQ((*reply)->Message, "");
}

TEST_F(GreeterStub, AFailedCallReturnsTheVeryErrorAndNoReply) {
  // There are three kinds of status: an rpc status with a quoted description, one cast from a bare
  // number, and a Plain one. Each must come back equal.
  const Status errors[] = {
      Status(Code::kUnavailable, "connection error: desc = \"x\""),
      Status(static_cast<Code>(99), "odd"),
      Status::Plain("EOF"),
  };
  for (const Status& err : errors) {
    SCOPED_TRACE(err.ToString());
    conn.answer = err;
    auto reply = client->SayHello(context::Context::Background(), &request);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.status(), err);
  }
}

// A connection whose calls succeed at once and allocate nothing, so that the
// only allocations of a call are the stub's own.
class QuietConn final : public grpc::ClientConnInterface {
 public:
  Status Invoke(const context::Context&, std::string_view, protobuf::MessageRef, protobuf::MessageRef,
                grpc::CallOptions) override {
    ++calls;
    return Status();
  }
  Result<std::unique_ptr<grpc::ClientStream>> NewStream(const context::Context&, const grpc::StreamDesc&,
                                                        std::string_view, grpc::CallOptions) override {
    return Status(Code::kUnimplemented, "not used");
  }
  int calls = 0;
};

// The test first counts the allocations of one successful call. It then repeats the call while
// failing allocations by index n, in the two modes the trace calls only and onward.
TEST(GreeterStubMemory, WhateverAllocationFailsTheCallEndsWithResourceExhausted) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  QuietConn conn;
  const std::unique_ptr<GreeterClient> client = NewGreeterClient(&conn);
  HelloRequest request;
  const grpc::EmptyCallOption own;
  const grpc::CallOption* opts[] = {&own};
  int allocations = 0;
  {
    CountAllocations count;
    const bool ok = client->SayHello(context::Context::Background(), &request, opts).ok();
    allocations = count.count();
    ASSERT_TRUE(ok);
  }
  ASSERT_GT(allocations, 0);
  for (bool onward : {false, true}) {
    // n runs one past the counted allocations. A run where no failure is reported takes the
    // success branch and must reach the connection once.
    for (int n = 0; n <= allocations; ++n) {
      SCOPED_TRACE(std::string(onward ? "onward from " : "only ") + std::to_string(n));
      conn.calls = 0;
      Result<std::unique_ptr<HelloReply>> reply = Status(Code::kInternal, "not made");
      int failed = 0;
      {
        FailAllocations fail(n, onward);
        reply = client->SayHello(context::Context::Background(), &request, opts);
        // The failure count is read inside the scope. The checks run after the scope closes, so
        // gtest's own allocations fall outside it.
        failed = fail.failed();
      }
      if (failed == 0) {
        EXPECT_TRUE(reply.ok());
        EXPECT_EQ(conn.calls, 1);
        continue;
      }
      ASSERT_FALSE(reply.ok());
      // Every failing allocation, wherever it falls in the call, gives this exact text, and the
      // connection is never reached.
      EXPECT_EQ(reply.status().ToString(),
                "rpc error: code = ResourceExhausted desc = grpc: out of memory while making the call");
      EXPECT_EQ(conn.calls, 0) << "the call is not handed over without its reply record";
    }
  }
}

}  // namespace
}  // namespace vantrel::gen
