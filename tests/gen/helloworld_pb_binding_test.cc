// The records' runtime binding: the link to the message-type record, Reset, the
// reflective view, String, and the compressed schema behind Descriptor.
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gen/helloworld.pb.h"
#include "platform/protobuf/codec.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel::gen {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
namespace wire = testing::wire;

// Index 0 of the file's message-type array is HelloRequest and index 1 is HelloReply, the same
// indexes Descriptor returns as paths.
const protobuf::MessageType* RequestType() { return &file_helloworld_proto_msgTypes[0]; }
const protobuf::MessageType* ReplyType() { return &file_helloworld_proto_msgTypes[1]; }

// A fresh record's link is null. The first ProtoReflect stores the record's own type there, and
// later views of the same record compare equal.
TEST(ReflectiveView, AttachesOnFirstUseToTheRecordsOwnType) {
  HelloRequest req{};
  EXPECT_EQ(req.state.link.load(), nullptr);
  const protobuf::Message v = ProtoReflect(&req);
  EXPECT_TRUE(v.IsValid());
  EXPECT_EQ(v.record(), &req);
  EXPECT_EQ(req.state.link.load(), RequestType());
  EXPECT_EQ(v.type(), RequestType());
  EXPECT_EQ(v.Descriptor()->full_name(), "helloworld.HelloRequest");
  EXPECT_EQ(ProtoReflect(&req), v);

  HelloReply rep{};
  EXPECT_EQ(ProtoReflect(&rep).type(), ReplyType());
  EXPECT_EQ(rep.state.link.load(), ReplyType());
}

// Each case holds a function that returns the null view, so it can be called twice to show both
// calls give the same shared empty view.
TEST(ReflectiveView, NullGivesTheTypesSharedEmptyView) {
  const struct {
    const char* name;
    protobuf::Message (*view)();
    const protobuf::MessageType* type;
  } kCases[] = {
      {"HelloRequest", [] { return ProtoReflect(static_cast<HelloRequest*>(nullptr)); }, RequestType()},
      {"HelloReply", [] { return ProtoReflect(static_cast<HelloReply*>(nullptr)); }, ReplyType()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const protobuf::Message v = c.view();
    // The null view is invalid but still typed: reads give the defaults, absent and empty, instead
    // of failing.
    EXPECT_FALSE(v.IsValid());
    EXPECT_EQ(v.type(), c.type);
    EXPECT_EQ(v, c.type->EmptyView());
    EXPECT_EQ(v, c.view());
    EXPECT_EQ(v.Descriptor(), c.type->descriptor());
    EXPECT_FALSE(v.Has(1));
    EXPECT_EQ(v.GetBytes(1), "");
  }
}

// The view reads the record live, so a field set after the view was taken shows through it. Number
// 2 is not a field of HelloReply, so Has reports false.
TEST(ReflectiveView, ReportsFieldsThroughTheRecord) {
  HelloReply rep{};
  const protobuf::Message v = ProtoReflect(&rep);
  EXPECT_FALSE(v.Has(1));
  rep.Message = "Hi";
  EXPECT_TRUE(v.Has(1));
  EXPECT_EQ(v.GetBytes(1), "Hi");
  EXPECT_FALSE(v.Has(2));
}

TEST(Reset, ClearsInPlaceAndAttaches) {
  HelloReply rep{};
  // A hundred characters is longer than the inline buffer of common string implementations, so the
  // pointer check below shows the heap storage survives Reset.
  rep.Message = std::string(100, 'm');
  rep.unknownFields = "\x10\x07";
  rep.sizeCache = 9;
  const char* storage = rep.Message.data();
  Reset(&rep);  // never viewed before: Reset alone attaches
  EXPECT_EQ(rep.state.link.load(), ReplyType());
  EXPECT_EQ(rep.Message, "");
  EXPECT_EQ(rep.unknownFields, "");
  EXPECT_EQ(rep.sizeCache, 0);
  EXPECT_EQ(rep.Message.data(), storage);  // kept its storage: nothing allocated

  HelloRequest req{};
  Reset(&req);
  EXPECT_EQ(req.state.link.load(), RequestType());
}

// A view taken before Reset keeps its type and sees both the cleared field and later writes,
// because Reset clears in place.
TEST(Reset, AViewTakenBeforeStaysUsable) {
  HelloReply rep{};
  rep.Message = "old";
  const protobuf::Message v = ProtoReflect(&rep);
  Reset(&rep);
  EXPECT_EQ(v.type(), ReplyType());
  EXPECT_FALSE(v.Has(1));
  rep.Message = "new";
  EXPECT_EQ(v.GetBytes(1), "new");
}

TEST(ReflectiveView, ConcurrentFirstViewsAgree) {
  // Run under ThreadSanitizer in the sanitizer job: loads and stores of the link race by design.
  for (int round = 0; round < 50; ++round) {
    // A new record each round makes every round race on the first attach again.
    HelloRequest req{};
    req.Name = "World";
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<protobuf::Message> views(8);
    std::vector<std::string> texts(8);
    for (size_t i = 0; i < views.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        views[i] = ProtoReflect(&req);
        texts[i] = String(&req);
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < views.size(); ++i) {
      // Whichever thread attached first, every view equals the first one and every rendering gives
      // the same text.
      EXPECT_EQ(views[i], views[0]);
      EXPECT_EQ(texts[i], R"(name:"World")");
    }
    EXPECT_EQ(req.state.link.load(), RequestType());
  }
}

// Known fields come first as name:"text". Quote, backslash, newline, return and tab become \", \\,
// \n, \r and \t. Other control bytes and invalid UTF-8 become \x escapes, and valid UTF-8 stays
// unchanged. Unknown fields follow in wire order as number:value: fixed32 as 8 hex digits, fixed64
// as 16, length fields as quoted text, and groups in braces.
TEST(String, RendersTheSingleLineTextFormat) {
  const struct {
    const char* name;
    std::string text;
    std::string unknown;
    std::string want;
  } kCases[] = {
      {"empty record", "", "", ""},
      {"the greeting", "World", "", R"(name:"World")"},
      {"quote and backslash", R"(a"b\c)", "", R"(name:"a\"b\\c")"},
      {"newline, return, tab", "a\nb\rc\td", "", R"(name:"a\nb\rc\td")"},
      {"other control bytes", "\x01\x1f\x7f"s + "\0"s, "", R"(name:"\x01\x1f\x7f\x00")"},
      {"non-ASCII unchanged", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", "",
       "name:\"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"invalid UTF-8 escaped", "a\xff\xc3(\xed\xa0\x80", "", R"(name:"a\xff\xc3(\xed\xa0\x80")"},
      {"unknown varint after the text", "Hi", wire::VarintField(2, 7), R"(name:"Hi" 2:7)"},
      {"unknown fields alone, in order", "",
       wire::Message({wire::Fixed32Field(3, 9), wire::Fixed64Field(4, 1), wire::Len(5, "a\"\xff"),
                      wire::VarintField(6, UINT64_MAX)}),
       R"(3:0x00000009 4:0x0000000000000001 5:"a\"\xff" 6:18446744073709551615)"},
      {"unknown group with a nested group", "",
       wire::Group(7, {wire::VarintField(1, 1), wire::Group(8, {}), wire::Len(2, "x")}),
       R"(7:{1:1 8:{} 2:"x"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HelloRequest req{};
    req.Name = c.text;
    req.unknownFields = c.unknown;
    EXPECT_EQ(String(&req), c.want);
  }
}

TEST(String, NullAndZeroRecords) {
  // A null record of either type renders as <nil>. A zero record renders as empty text, and
  // rendering it attaches the link.
  EXPECT_EQ(String(static_cast<const HelloRequest*>(nullptr)), "<nil>");
  EXPECT_EQ(String(static_cast<const HelloReply*>(nullptr)), "<nil>");
  HelloReply rep{};
  EXPECT_EQ(String(&rep), "");
  EXPECT_EQ(rep.state.link.load(), ReplyType());  // the view ran first
  rep.Message = "Hello World";
  EXPECT_EQ(String(&rep), R"(message:"Hello World")");
}

TEST(String, RendersADecodedReplyWithItsUnknownFields) {
  HelloReply rep{};
  ASSERT_TRUE(protobuf::Unmarshal(wire::Message({wire::VarintField(2, 1), wire::Len(1, "Hi")}),
                                  protobuf::MessageRef(&rep))
                  .ok());
  // Field 2 came before field 1 on the wire, yet the text puts the known field first and the kept
  // bytes after it.
  EXPECT_EQ(String(&rep), R"(message:"Hi" 2:1)");
}

// Inflates a gzip stream in one step into a 1 MiB buffer. 16 + MAX_WBITS asks zlib for the gzip
// wrapper, and output longer than the buffer fails the Z_STREAM_END check. Only the bytes written
// are returned.
std::string Inflate(std::string_view gz) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);  // gzip wrapper
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The offsets trace the layout: a 10-byte header, then 5 bytes, then the 230 descriptor bytes
// verbatim, so they are stored rather than compressed. After that come their CRC-32 in four
// little-endian bytes and four final bytes: 10 + 5 + 230 + 4 + 4 = 253.
TEST(CompressedDescriptor, Is253BytesThatInflateToTheSchema) {
  const std::string_view gz = file_helloworld_proto_rawDescGZIP();
  ASSERT_EQ(gz.size(), 253u);
  EXPECT_EQ(gz.substr(0, 10), "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"sv);
  EXPECT_EQ(gz.substr(10, 5), "\x01\xe6\x00\x19\xff"sv);
  EXPECT_EQ(gz.substr(15, 230), file_helloworld_proto_rawDesc);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(file_helloworld_proto_rawDesc.data()), 230));
  EXPECT_EQ(gz.substr(245, 4), wire::LittleEndian(crc, 4));
  EXPECT_EQ(gz.substr(249), "\xe6\x00\x00\x00"sv);
  EXPECT_EQ(Inflate(gz), file_helloworld_proto_rawDesc);
  // The first call completes the once guard and caches the bytes, so a later call returns the same
  // storage.
  EXPECT_TRUE(file_helloworld_proto_rawDescOnce.done());
  EXPECT_EQ(file_helloworld_proto_rawDescGZIP().data(), gz.data());  // the same storage
}

TEST(CompressedDescriptor, ManyFirstCallersGetTheSameBytes) {
  // Each test runs in its own process under CTest, so this is the first call there.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::string_view> got(16);
  for (size_t i = 0; i < got.size(); ++i) {
    // Sixteen threads released together race for the first call, and all must get the one cached
    // buffer.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = file_helloworld_proto_rawDescGZIP();
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    EXPECT_EQ(g.data(), got[0].data());
    EXPECT_EQ(g.size(), 253u);
  }
}

// Descriptor shares the compressed bytes across both record types and null, and reads nothing from
// the record. It returns a new index-path vector each time, so changing one leaves later results
// at {0}.
TEST(CompressedDescriptor, DescriptorGivesSharedBytesAndANewIndexPath) {
  HelloRequest req{};
  auto [gz0, path0] = Descriptor(&req);
  auto [gz_null, path_null] = Descriptor(static_cast<const HelloRequest*>(nullptr));
  auto [gz1, path1] = Descriptor(static_cast<const HelloReply*>(nullptr));
  EXPECT_EQ(gz0.data(), file_helloworld_proto_rawDescGZIP().data());
  EXPECT_EQ(gz_null.data(), gz0.data());
  EXPECT_EQ(gz1.data(), gz0.data());
  EXPECT_EQ(path0, std::vector<int64_t>{0});
  EXPECT_EQ(path_null, std::vector<int64_t>{0});
  EXPECT_EQ(path1, std::vector<int64_t>{1});
  path0[0] = 42;
  EXPECT_EQ(Descriptor(&req).second, std::vector<int64_t>{0});
  EXPECT_EQ(req.state.link.load(), nullptr);  // the record is not read
}

}  // namespace
}  // namespace vantrel::gen
