/*
 * Drives the HTTP/2 client Transport entirely in memory: the test feeds server bytes to Receive,
 * collects client bytes with TakeOutput and per-call results with TakeEvents, and checks both. The
 * fixture creates a transport and takes its greeting; helpers then finish the SETTINGS exchange,
 * start gRPC calls and encode server header blocks with an HPACK encoder whose table persists
 * across calls. The cases cover the preface, request framing, replies and trailers, resets and
 * GOAWAY, and the bounds on header blocks and on frames that need an answer, telling apart
 * failures that end one stream with RST_STREAM from those that end the connection with GOAWAY.
 */
#include "platform/grpc/internal/transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/grpc/internal/h2.h"
#include "platform/grpc/internal/reply.h"
#include "tests/grpc/h2_peer.h"

namespace vantrel::grpc::internal {
namespace {

using testing::ClientFrames;
using testing::Fields;
using testing::Frame;
using testing::Hpack;
using testing::kAck;
using testing::kContinuation;
using testing::kData;
using testing::kEndHeaders;
using testing::kEndStream;
using testing::kGoaway;
using testing::kHeaders;
using testing::kOkTrailers;
using testing::kPing;
using testing::kPreface;
using testing::kReplyHeaders;
using testing::kRstStream;
using testing::kSettings;
using testing::LiteralField;
using testing::Message;
using testing::SentFrame;
using testing::Uint32;

// Twelve bytes given to StartStream as the request, and expected back unchanged as the payload of
// its one DATA frame.
const std::string kRequest = std::string("\0\0\0\0\x07\x0a\x05World", 12);

// A transport past the connection set-up, with the tools to talk to it.
class TransportTest : public ::testing::Test {
 protected:
  // Create queues the client's greeting at once; it is taken here so that later Sent calls see
  // only the frames a test causes.
  void SetUp() override {
    Result<std::unique_ptr<Transport>> created = Transport::Create();
    ASSERT_TRUE(created.ok());
    transport_ = std::move(*created);
    std::string greeting;
    ASSERT_TRUE(transport_->TakeOutput(greeting).ok());
    ASSERT_EQ(greeting.substr(0, kPreface.size()), kPreface);
  }

  // Completes the set-up: the server's SETTINGS, and the client's ACK taken.
  void Ready() {
    // The server's empty SETTINGS must be answered with an ACK, which Sent drains so each test
    // starts with no pending output.
    ASSERT_TRUE(transport_->Receive(Frame(kSettings, 0, 0)).ok());
    ASSERT_TRUE(transport_->settings_received());
    Sent();
  }

  // The 900 ms deadline becomes grpc-timeout 900000u, that is 900000 microseconds. Returns the new
  // stream id, or 0 after a failed expectation.
  int32_t Start(uint64_t tag = 1, const std::string& request = kRequest) {
    Result<int32_t> id = transport_->StartStream(
        tag, RequestHeaders("/helloworld.Greeter/SayHello", "localhost:50051", std::chrono::milliseconds(900)),
        std::make_shared<const std::string>(request), 4194304);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }

  // Drains everything queued so far and splits it into frames; one ClientFrames lives for the
  // whole test and is fed each batch in turn.
  std::vector<SentFrame> Sent() {
    std::string out;
    EXPECT_TRUE(transport_->TakeOutput(out).ok());
    return client_frames_.Parse(out);
  }

  // Wraps one encoded block in a single HEADERS frame, by default with END_HEADERS only, so the
  // stream stays open.
  std::string Headers(uint32_t stream, const Fields& fields, uint8_t flags = kEndHeaders) {
    return Frame(kHeaders, flags, stream, hpack_.Encode(fields));
  }

  std::unique_ptr<Transport> transport_;
  // Server-side encoder; its dynamic table is shared by every block a test builds, so blocks must
  // reach the transport in the order they were encoded.
  Hpack hpack_;
  ClientFrames client_frames_;
};

TEST_F(TransportTest, GreetingIsThePrefaceAndAnEmptySettingsFrameOnly) {
  Result<std::unique_ptr<Transport>> fresh = Transport::Create();
  ASSERT_TRUE(fresh.ok());
  std::string out;
  ASSERT_TRUE((*fresh)->TakeOutput(out).ok());
  // Exactly the 24-byte preface and one empty SETTINGS frame: no WINDOW_UPDATE or other frame is
  // part of the greeting.
  EXPECT_EQ(out, std::string(kPreface) + Frame(kSettings, 0, 0));
}

TEST_F(TransportTest, FirstFrameMustBeSettings) {
  const struct {
    const char* name;
    std::string bytes;
    const char* want;
  } kCases[] = {
      {"HEADERS", Frame(kHeaders, kEndHeaders, 1, "x"), "initial http2 frame from server is not a settings frame: HEADERS"},
      {"DATA", Frame(kData, 0, 1, "x"), "initial http2 frame from server is not a settings frame: DATA"},
      {"GOAWAY", Frame(kGoaway, 0, 0, Uint32(0) + Uint32(0)),
       "initial http2 frame from server is not a settings frame: GOAWAY"},
      {"unknown type", Frame(0x42, 0, 0), "initial http2 frame from server is not a settings frame: unknown frame type 0x42"},
      {"HTTP/1.1 text", "HTTP/1.1 400 Bad Request\r\n\r\n",
       "initial http2 frame from server is not a settings frame: unknown frame type 0x50"},
  };
  // Each case uses a fresh transport so that its bytes are the very first frame. The HTTP/1.1 text
  // is read as a frame header too: its first three bytes give a length and the fourth, 'P', gives
  // type 0x50.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<Transport>> t = Transport::Create();
    ASSERT_TRUE(t.ok());
    const Status status = (*t)->Receive(c.bytes);
    EXPECT_EQ(status.ToString(), c.want);
    // A refused first frame leaves the preface unfinished.
    EXPECT_FALSE((*t)->settings_received());
  }
}

TEST_F(TransportTest, FirstFrameHeaderMayArriveByteByByte) {
  const std::string settings = Frame(kSettings, 0, 0, std::string("\0\x03\0\0\0\x64", 6));
  // The nine-byte frame header and the six-byte setting entry arrive one byte per Receive, so
  // partial frames must be held until a whole frame is in.
  for (char c : settings) ASSERT_TRUE(transport_->Receive(std::string(1, c)).ok());
  EXPECT_TRUE(transport_->settings_received());
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kSettings);
  EXPECT_EQ(sent[0].flags, kAck);
}

TEST_F(TransportTest, SettingsAckCountsAsTheFirstSettings) {
  // An ACK of the client's own SETTINGS is enough to finish the preface, even before the server's
  // SETTINGS arrive.
  ASSERT_TRUE(transport_->Receive(Frame(kSettings, kAck, 0)).ok());
  EXPECT_TRUE(transport_->settings_received());
  // The server's own SETTINGS may follow; the client acknowledges them.
  ASSERT_TRUE(transport_->Receive(Frame(kSettings, 0, 0)).ok());
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].flags, kAck);
}

TEST_F(TransportTest, SettingsAckWithAPayloadFailsThePreface) {
  // An ACK must be empty, so a payload on it fails the preface.
  const Status status = transport_->Receive(Frame(kSettings, kAck, 0, std::string("\0\x03\0\0\0\x64", 6)));
  EXPECT_EQ(status.ToString(), "error reading server preface: http2: SETTINGS acknowledgement with a payload");
  EXPECT_FALSE(transport_->settings_received());
}

TEST_F(TransportTest, MalformedFirstSettingsFailsThePreface) {
  // Five bytes cannot hold whole six-byte setting entries; only the prefix of the message is
  // fixed.
  const Status status = transport_->Receive(Frame(kSettings, 0, 0, "12345"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("error reading server preface: http2: ", 0), 0u) << status.message();
}

TEST_F(TransportTest, RequestIsEightFieldsInOrderThenOneDataFrame) {
  Ready();
  EXPECT_EQ(Start(), 1);
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, kHeaders);
  EXPECT_EQ(sent[0].flags, kEndHeaders) << "END_HEADERS, no END_STREAM";
  EXPECT_EQ(sent[0].stream_id, 1u);
  // The whole list is compared, so the order counts: pseudo-headers first, te just before
  // grpc-timeout.
  const Fields want = {{":method", "POST"},
                       {":scheme", "http"},
                       {":path", "/helloworld.Greeter/SayHello"},
                       {":authority", "localhost:50051"},
                       {"content-type", "application/grpc"},
                       {"user-agent", std::string(kUserAgent)},
                       {"te", "trailers"},
                       {"grpc-timeout", "900000u"}};
  EXPECT_EQ(sent[0].fields, want);
  // The body travels in one DATA frame with END_STREAM, byte for byte as given.
  EXPECT_EQ(sent[1].type, kData);
  EXPECT_EQ(sent[1].flags, kEndStream);
  EXPECT_EQ(sent[1].payload, kRequest);
  // The first stream of a connection gets id 1.
  EXPECT_EQ(transport_->last_stream_id(), 1);
}

TEST_F(TransportTest, LargeRequestIsSplitIntoFramesOfAtMost16384Bytes) {
  Ready();
  // The connection's window (65535) lets 65535 bytes through before a WINDOW_UPDATE.
  const std::string request = Message(std::string(40000, 'r'));
  // One HEADERS and then three DATA frames are expected: two full ones of 16384 bytes and the
  // rest, all within the 65535-byte window.
  Start(1, request);
  const std::vector<SentFrame> sent = Sent();
  std::string body;
  for (size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].type, kData);
    EXPECT_LE(sent[i].payload.size(), 16384u);
    // Only the last DATA frame ends the stream.
    EXPECT_EQ(sent[i].flags, i + 1 == sent.size() ? kEndStream : 0);
    body += sent[i].payload;
  }
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(body, request);
}

TEST_F(TransportTest, RequestWithoutDeadlineHasNoTimeoutField) {
  // Without a deadline the list is the eight fields of a request less grpc-timeout, so te is last.
  const HeaderList headers = RequestHeaders("/a/b", "h:1", std::nullopt);
  ASSERT_EQ(headers.size(), 7u);
  EXPECT_EQ(headers.back().first, "te");
}

TEST_F(TransportTest, ReplyBecomesAMessageThenTheEnd) {
  Ready();
  const int32_t id = Start(7);
  Sent();
  // One statement each: the encoder's table must change in wire order.
  std::string reply = Headers(id, kReplyHeaders);
  reply += Frame(kData, 0, id, Message("\x0a\x02hi"));
  reply += Headers(id, kOkTrailers, kEndHeaders | kEndStream);
  ASSERT_TRUE(transport_->Receive(reply).ok());
  // TakeEvents drains the events Receive queued, in the order the frames arrived; the reply
  // HEADERS alone make no event.
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, StreamEvent::Kind::kMessage);
  EXPECT_EQ(events[0].tag, 7u);
  EXPECT_EQ(events[0].message, "\x0a\x02hi");
  EXPECT_EQ(events[1].kind, StreamEvent::Kind::kEnd);
  EXPECT_TRUE(events[1].status.ok());
  // The end event closes the stream, so none stay open.
  EXPECT_EQ(transport_->open_streams(), 0u);
  EXPECT_TRUE(Sent().empty() || Sent().front().type != kRstStream) << "no reset after a clean end";
}

TEST_F(TransportTest, BadHeaderBlockResetsTheStreamWithProtocolError) {
  Ready();
  const int32_t id = Start();
  Sent();
  // A grpc-status that is not a number fails the call with Internal and resets only this stream.
  ASSERT_TRUE(transport_->Receive(Headers(id, {{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-status", "x"}},
                                          kEndHeaders | kEndStream))
                  .ok());
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status.ToString(),
            "rpc error: code = Internal desc = transport: malformed grpc-status: parsing \"x\": invalid syntax");
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kRstStream);
  EXPECT_EQ(sent[0].payload, Uint32(h2::kProtocolError));
}

TEST_F(TransportTest, OversizedHeaderListResetsWithFrameSizeError) {
  Ready();
  const int32_t id = Start();
  Sent();
  // One 2000-byte field goes into the dynamic table, and is then referenced
  // by its index, one byte each, until the list passes 16 MiB: a few bytes on
  // the wire, a huge list.
  const std::string big(2000, 'v');
  const std::string block = hpack_.Encode({{":status", "200"}, {"content-type", "application/grpc"}, {"x-big", big}});
  const std::string reference = hpack_.Encode({{"x-big", big}});
  ASSERT_EQ(reference.size(), 1u) << "a fully indexed field";
  // Each reference adds name (5) plus value (2000) plus 32 bytes of per-field overhead, 2037 in
  // all; 16777216 / 2037 is 8236, and one more passes the limit even without the first block's
  // fields.
  const size_t references = ReplyReader::kMaxHeaderListSize / (big.size() + 5 + 32) + 1;
  // 8237 one-byte references fit in one CONTINUATION frame within the 16384-byte frame size.
  ASSERT_LT(references, 16384u);
  ASSERT_TRUE(transport_->Receive(Frame(kHeaders, 0, id, block) +
                                  Frame(kContinuation, kEndHeaders, id, std::string(references, reference[0])))
                  .ok());
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  // The call fails with Internal, while the reset it sends carries FRAME_SIZE_ERROR.
  EXPECT_EQ(events[0].status.ToString(), "rpc error: code = Internal desc = peer header list size exceeded limit");
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kRstStream);
  EXPECT_EQ(sent[0].payload, Uint32(h2::kFrameSizeError));
  EXPECT_TRUE(transport_->alive()) << "the connection goes on";
}

// A header block in frames of `fragment` bytes: HEADERS, then CONTINUATIONs.
std::string HeaderBlockFrames(uint32_t stream, std::string_view block, size_t fragment, uint8_t end_flags = 0) {
  std::string frames;
  // The at == 0 test makes an empty block still yield one HEADERS frame. For 40000 bytes in pieces
  // of 16384, frames start at 0, 16384 and 32768, and only the third, where 32768 + 16384 >=
  // 40000, gets END_HEADERS and end_flags.
  for (size_t at = 0; at == 0 || at < block.size(); at += fragment) {
    const bool last = at + fragment >= block.size();
    frames += Frame(at == 0 ? kHeaders : kContinuation, last ? kEndHeaders | end_flags : 0, stream,
                    block.substr(at, fragment));
  }
  return frames;
}

TEST_F(TransportTest, AHeaderListNearTheLimitMayFillItsFramesToTheFull) {
  Ready();
  const int32_t id = Start();
  Sent();
  // Values that HPACK cannot shorten, for a list of almost 16 MiB: a block of
  // about a thousand 16384-byte frames.
  Fields fields = {{":status", "200"}, {"content-type", "application/grpc"}};
  uint32_t seed = 1;
  for (int i = 0; i < 1000; ++i) {
    std::string value(16000, '\0');
    // A linear congruential generator; the top byte of each state fills the value with bytes HPACK
    // cannot shorten.
    for (char& c : value) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    fields.emplace_back("x-field-" + std::to_string(i), std::move(value));
  }
  const std::string block = hpack_.Encode(fields);
  // 1000 values of 16000 bytes make about 16000000 bytes of block, so more than 975 full frames;
  // with names and 32 bytes per field the list still stays under 16 MiB.
  ASSERT_GT(block.size() / 16384, 975u);
  ASSERT_TRUE(transport_->Receive(HeaderBlockFrames(id, block, 16384)).ok());
  ASSERT_TRUE(transport_->Receive(Frame(kData, 0, id, Message("\x0a\x02hi"))).ok());
  ASSERT_TRUE(transport_->Receive(Headers(id, kOkTrailers, kEndHeaders | kEndStream)).ok());
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, StreamEvent::Kind::kEnd);
  EXPECT_TRUE(events[1].status.ok()) << events[1].status.ToString();
}

// Header fields whose values HPACK cannot shorten, about `total` bytes of block.
Fields Incompressible(size_t total, size_t value_size) {
  Fields fields = {{":status", "200"}, {"content-type", "application/grpc"}};
  uint32_t seed = 7;
  // Fields are added until their value bytes reach total, so 3500 in values of 500 gives seven
  // fields after the two reply fields, named x-2, x-3 and on.
  for (size_t size = 0; size < total; size += value_size) {
    std::string value(value_size, '\0');
    for (char& c : value) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    fields.emplace_back("x-" + std::to_string(fields.size()), std::move(value));
  }
  return fields;
}

// One framing case: a header block of about block_size bytes cut into frames of fragment bytes.
struct BlockFraming {
  const char* name;
  size_t block_size;
  size_t fragment;
};

class HeaderBlockFramingTest : public TransportTest, public ::testing::WithParamInterface<BlockFraming> {};

// Each of these was once refused for its number of CONTINUATION frames.
TEST_P(HeaderBlockFramingTest, IsAccepted) {
  Ready();
  const int32_t id = Start();
  Sent();
  // Each block is far below the header list limit, so only the count of frames is unusual; 3500
  // bytes in one-byte frames means more than 3500 frames.
  const std::string block = hpack_.Encode(Incompressible(GetParam().block_size, 500));
  ASSERT_TRUE(transport_->Receive(HeaderBlockFrames(id, block, GetParam().fragment)).ok());
  ASSERT_TRUE(transport_->Receive(Frame(kData, 0, id, Message("\x0a\x02hi"))).ok());
  ASSERT_TRUE(transport_->Receive(Headers(id, kOkTrailers, kEndHeaders | kEndStream)).ok());
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[1].status.ok()) << events[1].status.ToString();
}

INSTANTIATE_TEST_SUITE_P(SmallFrames, HeaderBlockFramingTest,
                         ::testing::Values(BlockFraming{"two_MB_in_1_KiB_frames", 2000000, 1024},
                                           BlockFraming{"half_a_MB_in_256_byte_frames", 500000, 256},
                                           BlockFraming{"three_and_a_half_KB_in_1_byte_frames", 3500, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// One flood case: a function that builds the bytes with the test's own encoder.
struct BlockFlood {
  const char* name;
  std::function<std::string(Hpack&)> frames;  // on stream 1
};

class HeaderBlockFloodTest : public TransportTest, public ::testing::WithParamInterface<BlockFlood> {};

TEST_P(HeaderBlockFloodTest, EndsTheConnection) {
  Ready();
  // The flood frames name stream 1, so the call must get that id.
  ASSERT_EQ(Start(), 1);
  Sent();
  const Status status = transport_->Receive(GetParam().frames(hpack_));
  EXPECT_EQ(status.ToString(), "error reading from server: http2: header block too large, or in too many frames");
  const std::vector<SentFrame> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().type, kGoaway);
  // A GOAWAY payload is the last stream id, then the error code in bytes 4 to 7.
  EXPECT_EQ(sent.back().payload.substr(4, 4), Uint32(h2::kEnhanceYourCalm));
  EXPECT_FALSE(transport_->alive());
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HeaderBlockFloodTest,
    ::testing::Values(
        // About two million empty frames are allowed beyond the block's own bytes.
        BlockFlood{"empty_continuation_frames",
                   [](Hpack& hpack) {
                     std::string frames = Frame(kHeaders, 0, 1, hpack.Encode(kReplyHeaders));
                     const std::string empty = Frame(kContinuation, 0, 1, "");
                     // 2100000 empty frames pass the allowance of about two million, each being
                     // only its nine-byte header.
                     for (int i = 0; i < 2100000; ++i) frames += empty;
                     return frames;
                   }},
        // 17 MiB and more of block: more than a header list within its limit needs.
        BlockFlood{"a_block_larger_than_any_list_within_the_limit",
                   [](Hpack& hpack) { return HeaderBlockFrames(1, hpack.Encode(Incompressible(17 << 20, 16000)), 16384); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, HeaderFieldOverLibraryLimitEndsTheConnection) {
  Ready();
  const int32_t id = Start();
  Sent();
  // Built by hand: the library's own encoder refuses a field this large.
  const std::string block = LiteralField("x-huge", std::string(70000, 'v'));
  const Status status = transport_->Receive(HeaderBlockFrames(id, block, 16384));
  EXPECT_EQ(status.ToString(),
            "error reading from server: http2: header block could not be decoded (HPACK error, or a header field over "
            "the 64 KiB limit)");
  const std::vector<SentFrame> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().type, kGoaway);
  EXPECT_FALSE(transport_->alive());
}

TEST_F(TransportTest, ServerResetEndsTheCall) {
  Ready();
  const int32_t id = Start(3);
  Sent();
  // REFUSED_STREAM maps to Unavailable, and the raw code is kept in server_reset.
  ASSERT_TRUE(transport_->Receive(Frame(kRstStream, 0, id, Uint32(h2::kRefusedStream))).ok());
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].tag, 3u);
  EXPECT_EQ(events[0].server_reset, h2::kRefusedStream);
  EXPECT_EQ(events[0].status.ToString(),
            "rpc error: code = Unavailable desc = stream terminated by RST_STREAM with error code: REFUSED_STREAM");
  EXPECT_TRUE(Sent().empty()) << "no RST_STREAM answers a RST_STREAM";
}

TEST_F(TransportTest, CancelSendsRstStreamCancelAndNoEvent) {
  Ready();
  const int32_t id = Start();
  Sent();
  // A cancelled call gets no event, and frames that later arrive for its stream are dropped.
  transport_->CancelStream(id);
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kRstStream);
  EXPECT_EQ(sent[0].stream_id, static_cast<uint32_t>(id));
  EXPECT_EQ(sent[0].payload, Uint32(h2::kCancel));
  ASSERT_TRUE(transport_->Receive(Headers(id, kReplyHeaders)).ok());
  EXPECT_TRUE(transport_->TakeEvents().empty());
}

TEST_F(TransportTest, ConnectionLossFailsOpenStreams) {
  Ready();
  Start(1);
  // Each open stream ends with this text wrapped as an Unavailable connection error.
  transport_->FailStreams("error reading from server: EOF");
  std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status.ToString(),
            "rpc error: code = Unavailable desc = connection error: desc = \"error reading from server: EOF\"");
}

TEST_F(TransportTest, ConnectionLossAfterGoawayWithDebugDataSaysSo) {
  Ready();
  const int32_t id = Start(1);
  Sent();
  // A last stream id equal to the call's id leaves the call running; the quotes in the debug data
  // come back escaped in the later status.
  ASSERT_TRUE(transport_->Receive(Frame(kGoaway, 0, 0, Uint32(id) + Uint32(h2::kNoError) + "going \"away\"")).ok());
  EXPECT_TRUE(transport_->goaway_received());
  transport_->FailStreams("error reading from server: EOF");
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status.ToString(),
            "rpc error: code = Unavailable desc = closing transport due to: connection error: desc = \"error reading "
            "from server: EOF\", received prior goaway: code: NO_ERROR, debug data: \"going \\\"away\\\"\"");
}

TEST_F(TransportTest, GoawayBelowTheStreamRefusesIt) {
  Ready();
  Start(1);
  Sent();
  // A last stream id of 0 is below stream 1, so that stream ends at once as refused.
  ASSERT_TRUE(transport_->Receive(Frame(kGoaway, 0, 0, Uint32(0) + Uint32(h2::kNoError) + "bye")).ok());
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status.ToString(),
            "rpc error: code = Unavailable desc = stream refused by the server's GOAWAY: code: NO_ERROR, debug data: \"bye\"");
  EXPECT_FALSE(transport_->alive()) << "nothing left to do on this connection";
}

// DATA before a stream's response headers fails that stream alone, whether
// the bytes come at once or one at a time.
class DataBeforeHeadersTest : public TransportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DataBeforeHeadersTest, FailsOnlyItsStream) {
  Ready();
  const int32_t early = Start(1);
  const int32_t fine = Start(2);
  Sent();
  std::string bytes = Headers(fine, kReplyHeaders);
  bytes += Frame(kData, 0, early, Message("\x0a\x02no"));
  bytes += Frame(kData, 0, fine, Message("\x0a\x02hi"));
  bytes += Headers(fine, kOkTrailers, kEndHeaders | kEndStream);
  // true feeds one byte per Receive; the events and frames must come out the same as when the
  // bytes arrive whole.
  if (GetParam()) {
    for (char c : bytes) ASSERT_TRUE(transport_->Receive(std::string(1, c)).ok());
  } else {
    ASSERT_TRUE(transport_->Receive(bytes).ok());
  }
  const std::vector<StreamEvent> events = transport_->TakeEvents();
  // The early stream fails first, then the other stream yields its message and a clean end.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].tag, 1u);
  EXPECT_EQ(events[0].kind, StreamEvent::Kind::kEnd);
  EXPECT_EQ(events[0].status.ToString(),
            "rpc error: code = Internal desc = transport: received a DATA frame before the response headers");
  EXPECT_EQ(events[1].tag, 2u);
  EXPECT_EQ(events[1].message, "\x0a\x02hi");
  EXPECT_TRUE(events[2].status.ok()) << events[2].status.ToString();
  const std::vector<SentFrame> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].type, kRstStream);
  EXPECT_EQ(sent[0].stream_id, static_cast<uint32_t>(early));
  EXPECT_EQ(sent[0].payload, Uint32(h2::kProtocolError));
  for (const SentFrame& frame : sent) EXPECT_NE(frame.type, kGoaway) << "the connection goes on";
}

INSTANTIATE_TEST_SUITE_P(WholeOrByteByByte, DataBeforeHeadersTest, ::testing::Bool());

TEST_F(TransportTest, ProtocolViolationEndsTheConnectionWithAGoaway) {
  Ready();
  Start(1);
  Sent();
  // DATA on stream 0 is a connection error.
  const Status status = transport_->Receive(Frame(kData, 0, 0, "x"));
  // Only the prefix is fixed; the rest of the text names the violation.
  EXPECT_EQ(status.message().rfind("error reading from server: http2: ", 0), 0u) << status.ToString();
  const std::vector<SentFrame> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().type, kGoaway);
  EXPECT_EQ(sent.back().payload.substr(4, 4), Uint32(h2::kProtocolError));
}

TEST_F(TransportTest, ServerThatFloodsWithoutReadingEndsTheConnection) {
  Ready();
  // Each PING asks for an answer that the client holds until it can write;
  // the answers it holds are bounded, and then the session's flood limit ends it.
  std::string pings;
  // No TakeOutput runs between the pings, so every answer stays queued and unsent.
  for (int i = 0; i < 10000; ++i) pings += Frame(kPing, 0, 0, "12345678");
  const Status status = transport_->Receive(pings);
  EXPECT_EQ(status.ToString(), "error reading from server: http2: the server flooded the connection with frames that need an answer");
}

TEST_F(TransportTest, PingIsAnswered) {
  Ready();
  ASSERT_TRUE(transport_->Receive(Frame(kPing, 0, 0, "12345678")).ok());
  const std::vector<SentFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kPing);
  EXPECT_EQ(sent[0].flags, kAck);
  // The answer echoes the eight payload bytes with ACK set.
  EXPECT_EQ(sent[0].payload, "12345678");
}

}  // namespace
}  // namespace vantrel::grpc::internal
