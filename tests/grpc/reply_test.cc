#include "platform/grpc/internal/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/grpc/internal/base64.h"
#include "platform/grpc/internal/h2.h"

namespace vantrel::grpc::internal {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What the server sends on the stream, one step at a time.
struct Headers {
  Fields fields;
  bool end_stream = false;
};
struct Data {
  std::string bytes;
};
struct EndData {};
struct Reset {
  uint32_t code;
};
using Step = std::variant<Headers, Data, EndData, Reset>;

constexpr size_t kMax = 4194304;

// The 5-byte prefix of a gRPC message: the flag, then the payload's length.
std::string Prefix(uint32_t length, uint8_t flag = 0) {
  return {static_cast<char>(flag), static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

// One length-prefixed gRPC message.
std::string Message(std::string_view payload, uint8_t flag = 0) {
  return Prefix(static_cast<uint32_t>(payload.size()), flag).append(payload);
}

// Protobuf wire pieces for the status record.
std::string Varint(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
  out.push_back(static_cast<char>(v));
  return out;
}
std::string VarintField(int field, uint64_t v) { return Varint(field << 3) + Varint(v); }
std::string BytesField(int field, std::string_view bytes) {
  return Varint(field << 3 | 2) + Varint(bytes.size()) + std::string(bytes);
}

const Fields kGrpcHeaders = {{":status", "200"}, {"content-type", "application/grpc"}};
Headers ReplyHeaders() { return Headers{kGrpcHeaders, false}; }
Headers Trailers(Fields fields) { return Headers{std::move(fields), true}; }
Headers TrailersOnly(Fields fields) {
  Fields all = kGrpcHeaders;
  all.insert(all.end(), fields.begin(), fields.end());
  return Headers{std::move(all), true};
}
Headers OkTrailers() { return Trailers({{"grpc-status", "0"}}); }

struct Outcome {
  std::string text;  // outcome().ToString(), or "pending"
  std::optional<uint32_t> reset_code;
  std::optional<std::string> message;  // the first message, if one arrived
};

Outcome Read(const std::vector<Step>& steps, size_t max = kMax) {
  ReplyReader reader(max);
  Outcome out;
  for (const Step& step : steps) {
    if (const auto* h = std::get_if<Headers>(&step)) {
      reader.BeginHeaders();
      for (const auto& [name, value] : h->fields) reader.Header(name, value);
      reader.EndHeaders(h->end_stream);
    } else if (const auto* d = std::get_if<Data>(&step)) {
      reader.BeginData();
      reader.Data(d->bytes);
    } else if (std::holds_alternative<EndData>(step)) {
      reader.EndData();
    } else {
      reader.Reset(std::get<Reset>(step).code);
    }
    if (reader.has_message()) out.message = reader.TakeMessage();
  }
  out.text = reader.done() ? reader.outcome().ToString() : "pending";
  out.reset_code = reader.reset_code();
  return out;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string want;
  std::optional<uint32_t> want_reset = std::nullopt;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = Read(c.steps);
    EXPECT_EQ(got.text, c.want);
    EXPECT_EQ(got.reset_code, c.want_reset);
  }
}

TEST(ReplyReaderTest, OneMessageAndStatusOkIsSuccess) {
  const Outcome got = Read({ReplyHeaders(), Data{Message("\x0a\x02hi")}, OkTrailers()});
  EXPECT_EQ(got.text, "<nil>");
  EXPECT_EQ(got.message, "\x0a\x02hi");
  EXPECT_EQ(got.reset_code, std::nullopt);
}

TEST(ReplyReaderTest, MessagesArriveWhateverTheDataSplit) {
  const std::string bytes = Message("hello");
  ReplyReader reader(kMax);
  reader.BeginHeaders();
  for (const auto& [name, value] : kGrpcHeaders) reader.Header(name, value);
  reader.EndHeaders(false);
  for (char c : bytes) {
    EXPECT_FALSE(reader.has_message());
    reader.Data(std::string(1, c));
  }
  ASSERT_TRUE(reader.has_message());
  EXPECT_EQ(reader.TakeMessage(), "hello");
  EXPECT_FALSE(reader.done());
}

TEST(ReplyReaderTest, ZeroLengthMessageIsAMessage) {
  const Outcome got = Read({ReplyHeaders(), Data{Message("")}, OkTrailers()});
  EXPECT_EQ(got.text, "<nil>");
  EXPECT_EQ(got.message, "");
}

TEST(ReplyReaderTest, StatusAtTheEnd) {
  RunCases({
      {"status OK without a message is the bare EOF", {ReplyHeaders(), OkTrailers()}, "EOF"},
      {"trailers-only OK is EOF too", {TrailersOnly({{"grpc-status", "0"}})}, "EOF"},
      {"a server status with its percent-decoded message",
       {TrailersOnly({{"grpc-status", "5"}, {"grpc-message", "no%20such%20greeter"}})},
       "rpc error: code = NotFound desc = no such greeter"},
      {"a malformed escape in grpc-message passes unchanged",
       {TrailersOnly({{"grpc-status", "13"}, {"grpc-message", "100%zz %4"}})},
       "rpc error: code = Internal desc = 100%zz %4"},
      {"missing grpc-status is Unknown", {ReplyHeaders(), Trailers({{"grpc-message", "what"}})},
       "rpc error: code = Unknown desc = what"},
      {"a code without a name", {TrailersOnly({{"grpc-status", "99"}})}, "rpc error: code = Code(99) desc = "},
      {"a negative code is read as unsigned", {TrailersOnly({{"grpc-status", "-1"}})},
       "rpc error: code = Code(4294967295) desc = "},
      {"a failure status drops the message",
       {ReplyHeaders(), Data{Message("x")}, Trailers({{"grpc-status", "7"}, {"grpc-message", "no"}})},
       "rpc error: code = PermissionDenied desc = no"},
      {"the last grpc-status wins", {TrailersOnly({{"grpc-status", "3"}, {"grpc-status", "6"}})},
       "rpc error: code = AlreadyExists desc = "},
      {"grpc-status in the response headers does not end the call",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-status", "5"}}, false},
        Data{Message("x")}, OkTrailers()},
       "<nil>"},
      {"the stream ends without trailers", {ReplyHeaders(), Data{Message("x")}, EndData{}},
       "rpc error: code = Internal desc = server closed the stream without sending trailers"},
  });
}

TEST(ReplyReaderTest, HttpStatusAndContentType) {
  RunCases({
      {"an HTML error page",
       {Headers{{{":status", "503"}, {"content-type", "text/html"}}, true}},
       "rpc error: code = Unavailable desc = unexpected HTTP status code received from server: 503 (Service "
       "Unavailable); transport: received unexpected content-type \"text/html\"",
       h2::kProtocolError},
      {"nothing at all", {Headers{{}, true}},
       "rpc error: code = Internal desc = malformed header: missing HTTP status; malformed header: missing HTTP "
       "content-type",
       h2::kProtocolError},
      {"200 without a content type is Unknown", {Headers{{{":status", "200"}}, false}},
       "rpc error: code = Unknown desc = malformed header: missing HTTP content-type", h2::kProtocolError},
      {"404 maps to Unimplemented", {Headers{{{":status", "404"}, {"content-type", "text/plain"}}, false}},
       "rpc error: code = Unimplemented desc = unexpected HTTP status code received from server: 404 (Not Found); "
       "transport: received unexpected content-type \"text/plain\"",
       h2::kProtocolError},
      {"a number without a reason phrase", {Headers{{{":status", "299"}}, false}},
       "rpc error: code = Unknown desc = unexpected HTTP status code received from server: 299 (); malformed "
       "header: missing HTTP content-type",
       h2::kProtocolError},
      {"a content type that only begins like gRPC's",
       {Headers{{{":status", "200"}, {"content-type", "application/grpcx"}}, false}},
       "rpc error: code = Unknown desc = transport: received unexpected content-type \"application/grpcx\"",
       h2::kProtocolError},
      {"a malformed :status", {Headers{{{":status", "2oo"}, {"content-type", "application/grpc"}}, false}},
       "rpc error: code = Internal desc = transport: malformed http-status: parsing \"2oo\": invalid syntax",
       h2::kProtocolError},
      {"a :status beyond 32 bits", {Headers{{{":status", "4294967296"}}, false}},
       "rpc error: code = Internal desc = transport: malformed http-status: parsing \"4294967296\": value out of "
       "range",
       h2::kProtocolError},
      {"gRPC's content type makes HTTP 500 irrelevant",
       {Headers{{{":status", "500"}, {"content-type", "application/grpc"}}, false}, Data{Message("m")}, OkTrailers()},
       "<nil>"},
      {"content type with a subtype",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc+proto"}}, false}, Data{Message("m")},
        OkTrailers()},
       "<nil>"},
      {"content type with parameters",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc;charset=utf-8"}}, false}, Data{Message("m")},
        OkTrailers()},
       "<nil>"},
      {"a repeated content type, gRPC's first",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc"}, {"content-type", "text/html"}}, false},
        Data{Message("m")}, OkTrailers()},
       "<nil>"},
      {"a repeated content type, gRPC's last",
       {Headers{{{":status", "200"}, {"content-type", "text/html"}, {"content-type", "application/grpc"}}, false},
        Data{Message("m")}, OkTrailers()},
       "<nil>"},
      {"trailers need no content type", {ReplyHeaders(), Data{Message("m")}, Trailers({{"grpc-status", "0"}})},
       "<nil>"},
  });
}

TEST(ReplyReaderTest, HeaderFieldChecks) {
  RunCases({
      {"a malformed grpc-status", {TrailersOnly({{"grpc-status", "five"}})},
       "rpc error: code = Internal desc = transport: malformed grpc-status: parsing \"five\": invalid syntax",
       h2::kProtocolError},
      {"a malformed grpc-status in the trailers", {ReplyHeaders(), Data{Message("m")}, Trailers({{"grpc-status", ""}})},
       "rpc error: code = Internal desc = transport: malformed grpc-status: parsing \"\": invalid syntax",
       h2::kProtocolError},
      {"a -bin field that is not base64", {ReplyHeaders(), Trailers({{"grpc-status", "0"}, {"trace-bin", "ab$d"}})},
       "rpc error: code = Internal desc = transport: malformed trace-bin: illegal base64 data at input byte 2",
       h2::kProtocolError},
      {"padded and unpadded base64 both pass",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc"}, {"a-bin", "aGk="}, {"b-bin", "aGk"}}, false},
        Data{Message("m")}, OkTrailers()},
       "<nil>"},
      {"the first bad field names the failure, even before the content type",
       {Headers{{{":status", "404"}, {"grpc-status", "x"}, {"trace-bin", "!"}}, true}},
       "rpc error: code = Internal desc = transport: malformed grpc-status: parsing \"x\": invalid syntax",
       h2::kProtocolError},
      {"a second header block without END_STREAM",
       {ReplyHeaders(), Data{Message("m")}, Headers{{{"grpc-status", "0"}}, false}},
       "rpc error: code = Internal desc = a HEADERS frame cannot appear in the middle of a stream",
       h2::kProtocolError},
      {"DATA before the response headers", {Data{Message("m")}},
       "rpc error: code = Internal desc = transport: received a DATA frame before the response headers",
       h2::kProtocolError},
  });
}

TEST(ReplyReaderTest, HeaderListSizeIsCountedPerBlock) {
  // Each field counts its name, its value and 32.
  const std::string half(ReplyReader::kMaxHeaderListSize / 2, 'v');
  const std::string name = "x-big";
  const size_t fits = ReplyReader::kMaxHeaderListSize - 2 * (name.size() + 32) - half.size() -
                      (sizeof(":status") - 1 + 3 + 32) - (sizeof("content-type") - 1 + 16 + 32);
  const Fields at_limit = {{":status", "200"}, {"content-type", "application/grpc"}, {name, half},
                           {name, std::string(fits, 'v')}};
  Fields over_limit = at_limit;
  over_limit.back().second.push_back('v');

  RunCases({
      {"exactly the limit passes", {Headers{at_limit, false}, Data{Message("m")}, OkTrailers()}, "<nil>"},
      {"one byte more fails", {Headers{over_limit, false}},
       "rpc error: code = Internal desc = peer header list size exceeded limit", h2::kFrameSizeError},
      {"trailers are counted too", {ReplyHeaders(), Data{Message("m")}, Headers{over_limit, true}},
       "rpc error: code = Internal desc = peer header list size exceeded limit", h2::kFrameSizeError},
  });
}

TEST(ReplyReaderTest, MessageChecks) {
  RunCases({
      {"one byte over the largest message fails before the payload", {ReplyHeaders(), Data{Prefix(kMax + 1)}},
       "rpc error: code = ResourceExhausted desc = grpc: received message larger than max (4194305 vs. 4194304)",
       h2::kCancel},
      {"the largest length the prefix can carry", {ReplyHeaders(), Data{std::string("\0\xff\xff\xff\xff", 5)}},
       "rpc error: code = ResourceExhausted desc = grpc: received message larger than max (4294967295 vs. 4194304)",
       h2::kCancel},
      {"compressed flag with no encoding", {ReplyHeaders(), Data{Message("m", 1)}},
       "rpc error: code = Internal desc = grpc: compressed flag set with identity or empty encoding", h2::kCancel},
      {"compressed flag with identity",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-encoding", "identity"}}, false},
        Data{Message("m", 1)}},
       "rpc error: code = Internal desc = grpc: compressed flag set with identity or empty encoding", h2::kCancel},
      {"compressed flag with gzip",
       {Headers{{{":status", "200"}, {"content-type", "application/grpc"}, {"grpc-encoding", "gzip"}}, false},
        Data{Message("m", 1)}},
       "rpc error: code = Internal desc = grpc: Decompressor is not installed for grpc-encoding \"gzip\"", h2::kCancel},
      {"an unknown payload format", {ReplyHeaders(), Data{Message("m", 2)}},
       "rpc error: code = Internal desc = grpc: received unexpected payload format 2", h2::kCancel},
      {"trailers inside a message", {ReplyHeaders(), Data{Message("hello").substr(0, 7)}, OkTrailers()},
       "rpc error: code = Internal desc = unexpected EOF"},
      {"trailers inside a prefix", {ReplyHeaders(), Data{std::string(2, '\0')}, Trailers({{"grpc-status", "5"}})},
       "rpc error: code = Internal desc = unexpected EOF"},
      {"END_STREAM inside a message", {ReplyHeaders(), Data{Message("hello").substr(0, 6)}, EndData{}},
       "rpc error: code = Internal desc = unexpected EOF"},
      {"a second message", {ReplyHeaders(), Data{Message("a") + Message("b")}, OkTrailers()},
       "rpc error: code = Internal desc = cardinality violation: expected <EOF> for non server-streaming RPCs, but "
       "received another message",
       h2::kCancel},
  });
}

TEST(ReplyReaderTest, LargestMessagePasses) {
  const Outcome got = Read({ReplyHeaders(), Data{Message(std::string(kMax, 'm'))}, OkTrailers()});
  EXPECT_EQ(got.text, "<nil>");
  ASSERT_TRUE(got.message.has_value());
  EXPECT_EQ(got.message->size(), kMax);
}

TEST(ReplyReaderTest, StatusDetails) {
  const std::string record = VarintField(1, 5) + BytesField(2, "from the record") +
                             BytesField(3, BytesField(1, "type.example/x") + BytesField(2, "\x01"));
  const std::string other = VarintField(1, 3) + BytesField(2, "y");
  RunCases({
      {"a matching record gives its message",
       {TrailersOnly({{"grpc-status", "5"}, {"grpc-message", "plain"}, {"grpc-status-details-bin", EncodeBase64(record)}})},
       "rpc error: code = NotFound desc = from the record"},
      {"a record whose code differs",
       {TrailersOnly({{"grpc-status", "5"}, {"grpc-message", "x"}, {"grpc-status-details-bin", EncodeBase64(other)}})},
       "rpc error: code = Internal desc = grpc-status-details-bin mismatch: grpc-status=5, grpc-message=\"x\", "
       "grpc-status-details-bin=code:3 message:\"y\""},
      {"two records are ignored",
       {TrailersOnly({{"grpc-status", "5"},
                      {"grpc-message", "plain"},
                      {"grpc-status-details-bin", EncodeBase64(other)},
                      {"grpc-status-details-bin", EncodeBase64(other)}})},
       "rpc error: code = NotFound desc = plain"},
      {"a record that does not decode is ignored",
       {TrailersOnly({{"grpc-status", "5"}, {"grpc-message", "plain"}, {"grpc-status-details-bin", EncodeBase64("\x0a\x05")}})},
       "rpc error: code = NotFound desc = plain"},
      {"a record of status OK with grpc-status OK", {ReplyHeaders(), Data{Message("m")},
        Trailers({{"grpc-status", "0"}, {"grpc-status-details-bin", ""}})},
       "<nil>"},
  });
}

TEST(ReplyReaderTest, ServerResetNamesTheErrorCode) {
  const struct {
    uint32_t code;
    const char* want;
  } kCases[] = {
      {0x0, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: NO_ERROR"},
      {0x1, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: PROTOCOL_ERROR"},
      {0x2, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: INTERNAL_ERROR"},
      {0x3, "rpc error: code = ResourceExhausted desc = stream terminated by RST_STREAM with error code: FLOW_CONTROL_ERROR"},
      {0x4, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: SETTINGS_TIMEOUT"},
      {0x5, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: STREAM_CLOSED"},
      {0x6, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: FRAME_SIZE_ERROR"},
      {0x7, "rpc error: code = Unavailable desc = stream terminated by RST_STREAM with error code: REFUSED_STREAM"},
      {0x8, "rpc error: code = Canceled desc = stream terminated by RST_STREAM with error code: CANCEL"},
      {0x9, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: COMPRESSION_ERROR"},
      {0xa, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: CONNECT_ERROR"},
      {0xb, "rpc error: code = ResourceExhausted desc = stream terminated by RST_STREAM with error code: ENHANCE_YOUR_CALM"},
      {0xc, "rpc error: code = PermissionDenied desc = stream terminated by RST_STREAM with error code: INADEQUATE_SECURITY"},
      {0xd, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: HTTP_1_1_REQUIRED"},
      {0xe, "rpc error: code = Unknown desc = stream terminated by RST_STREAM with error code: unknown error code 0xe"},
      {0xdeadbeef,
       "rpc error: code = Unknown desc = stream terminated by RST_STREAM with error code: unknown error code 0xdeadbeef"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    ReplyReader reader(kMax);
    reader.Reset(c.code);
    ASSERT_TRUE(reader.done());
    EXPECT_EQ(reader.outcome().ToString(), c.want);
    EXPECT_EQ(reader.server_reset(), c.code);
    EXPECT_EQ(reader.reset_code(), std::nullopt) << "no RST_STREAM answers a RST_STREAM";
  }
}

TEST(ReplyReaderTest, NothingChangesOnceDone) {
  const Outcome got = Read({TrailersOnly({{"grpc-status", "5"}}), Data{Message("late")}, Reset{h2::kCancel},
                            Headers{{{"grpc-status", "0"}}, true}});
  EXPECT_EQ(got.text, "rpc error: code = NotFound desc = ");
  EXPECT_EQ(got.message, std::nullopt);
}

TEST(ReplyReaderTest, MessageBeforeAResetIsStillHandedOver) {
  // The caller decodes a message that arrived before the stream failed.
  const Outcome got = Read({ReplyHeaders(), Data{Message("early")}, Reset{h2::kInternalError}});
  EXPECT_EQ(got.message, "early");
  EXPECT_EQ(got.text, "rpc error: code = Internal desc = stream terminated by RST_STREAM with error code: INTERNAL_ERROR");
}

}  // namespace
}  // namespace vantrel::grpc::internal
