// The Greeter records on the wire and their accessors: encoding, decoding,
// unknown fields kept byte-exact, and the records' type descriptions.
#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <type_traits>

#include "gen/helloworld.pb.h"
#include "platform/protobuf/codec.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel::gen {
namespace {

using namespace std::string_literals;
using protobuf::MessageRef;
namespace wire = testing::wire;

// These error texts are compared whole against Status::ToString, and neither text is an rpc
// status.
constexpr char kMalformed[] = "proto: cannot parse invalid wire-format data";
constexpr char kBadUtf8[] = "string field contains invalid UTF-8";

// Encodes into a fresh string and fails the test on error. The record is non-const because
// encoding writes its sizeCache.
std::string Encode(HelloRequest& r) {
  std::string out;
  const Status s = protobuf::MarshalAppend(out, MessageRef(&r));
  EXPECT_TRUE(s.ok()) << s.ToString();
  return out;
}

// The empty text is the proto3 zero value and is not sent. A length of 200 needs two varint bytes:
// its low seven bits, 72, plus the continuation bit give 0xc8, and 200 >> 7 = 1 gives 0x01. Kept
// unknown bytes are appended after the known field unchanged.
TEST(HelloRequestWire, EncodesProto3Form) {
  const std::string long_text(200, 'x');
  const struct {
    const char* name;
    std::string text;
    std::string unknown;
    std::string want;
  } kCases[] = {
      {"zero value sends nothing", "", "", ""},
      {"the system's request", "World", "", "\x0a\x05World"},
      {"200 bytes take a two-byte length", long_text, "", "\x0a\xc8\x01" + long_text},
      {"a zero byte is content", "a\0b"s, "", "\x0a\x03" "a\0b"s},
      {"kept bytes follow the text", "Hi", wire::VarintField(2, 7), "\x0a\x02Hi\x10\x07"},
      {"kept bytes alone", "", wire::VarintField(2, 7), "\x10\x07"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HelloRequest r{};
    r.Name = c.text;
    r.unknownFields = c.unknown;
    EXPECT_EQ(Encode(r), c.want);
    // Encoding stores the encoded size in sizeCache, and in every case it equals the output
    // length.
    EXPECT_EQ(r.sizeCache, static_cast<int32_t>(c.want.size()));
  }
}

// A text that is not UTF-8 fails with a plain status. The output keeps only its prefix and gains
// no partial record.
TEST(HelloRequestWire, InvalidUtf8FailsAndLeavesOutputAlone) {
  HelloRequest r{};
  r.Name = "ok\xff";
  std::string out = "prefix";
  const Status s = protobuf::MarshalAppend(out, MessageRef(&r));
  EXPECT_FALSE(s.is_rpc());
  EXPECT_EQ(s.ToString(), kBadUtf8);
  EXPECT_EQ(out, "prefix");
}

TEST(HelloRequestWire, AppendsAfterExistingBytes) {
  HelloRequest r{};
  r.Name = "World";
  // The existing bytes, zeros included, are kept, and the record's bytes go after them.
  std::string out = "\x00\x00\x00\x00\x07"s;
  ASSERT_TRUE(protobuf::MarshalAppend(out, MessageRef(&r)).ok());
  EXPECT_EQ(out, "\x00\x00\x00\x00\x07\x0a\x05World"s);
}

// A field 1 with the wrong wire type is kept as unknown rather than failing, and a repeated field
// 1 keeps its last value. Field numbers run from 1 to 536870911, which is 2^29 − 1. Kept tags are
// re-encoded minimally, while value bytes stay as received. A varint's tenth byte may only be 0 or
// 1, since it carries bit 63: nine 0x80 bytes then 0x01 give 2^63 and are accepted, while 0x02
// there is rejected.
TEST(HelloReplyWire, Decodes) {
  const struct {
    const char* name;
    std::string in;
    std::string want_message;
    std::string want_unknown;
    const char* want_error;  // null: success
  } kCases[] = {
      {"zero bytes", "", "", "", nullptr},
      {"empty text", wire::Len(1, ""), "", "", nullptr},
      {"the greeting", "\x0a\x05World", "World", "", nullptr},
      {"last occurrence wins", wire::Message({wire::Len(1, "A"), wire::Len(1, "B")}), "B", "", nullptr},
      {"unknown varint kept", wire::VarintField(2, 7), "", "\x10\x07", nullptr},
      {"field 1 as a varint kept", wire::VarintField(1, 5), "", "\x08\x05", nullptr},
      {"field 1 as fixed32 kept", wire::Fixed32Field(1, 9), "", wire::Fixed32Field(1, 9), nullptr},
      {"unknown fields keep their order",
       wire::Message({wire::Fixed64Field(9, 1), wire::Len(1, "x"), wire::Len(4, "ab"), wire::VarintField(3, 1)}), "x",
       wire::Message({wire::Fixed64Field(9, 1), wire::Len(4, "ab"), wire::VarintField(3, 1)}), nullptr},
      {"tag rewritten as the shortest varint", "\x90\x80\x00\x07"s, "", "\x10\x07", nullptr},
      {"value bytes kept as received", "\x10\x87\x80\x80\x00"s, "", "\x10\x87\x80\x80\x00"s, nullptr},
      {"group kept through its end tag",
       wire::Group(3, {wire::VarintField(1, 5), wire::Group(4, {wire::Len(2, "z")}), wire::Fixed32Field(7, 1)}), "",
       wire::Group(3, {wire::VarintField(1, 5), wire::Group(4, {wire::Len(2, "z")}), wire::Fixed32Field(7, 1)}),
       nullptr},
      {"largest field number", wire::VarintField(536870911, 1), "", wire::VarintField(536870911, 1), nullptr},
      {"ten-byte varint", wire::VarintField(2, UINT64_MAX), "", wire::VarintField(2, UINT64_MAX), nullptr},
      {"invalid UTF-8 text", "\x0a\x01\xff", "", "", kBadUtf8},
      {"surrogate in text", wire::Len(1, "\xed\xa0\x80"), "", "", kBadUtf8},
      {"text cut short", "\x0a\x05W", "", "", kMalformed},
      {"tag cut short", "\x80", "", "", kMalformed},
      {"varint value cut short", "\x10\x80", "", "", kMalformed},
      {"fixed32 cut short", "\x15\x01\x02\x03", "", "", kMalformed},
      {"fixed64 cut short", "\x11\x01\x02\x03\x04\x05\x06\x07", "", "", kMalformed},
      {"length varint cut short", "\x12\x80", "", "", kMalformed},
      {"length beyond 64 bits of input", "\x12\xff\xff\xff\xff\xff\xff\xff\xff\x7f"s, "", "", kMalformed},
      {"field number 0", "\x00\x01"s, "", "", kMalformed},
      {"field number 536870912", wire::VarintField(536870912, 1), "", "", kMalformed},
      {"field number above 32 bits", wire::VarintField(uint64_t{1} << 33, 1), "", "", kMalformed},
      {"wire type 6", wire::Tag(2, 6) + "\x00"s, "", "", kMalformed},
      {"wire type 7", wire::Tag(2, 7) + "\x00"s, "", "", kMalformed},
      {"end-group that closes no group", wire::Tag(3, 4), "", "", kMalformed},
      {"group ended by another number", wire::Tag(3, 3) + wire::Tag(4, 4), "", "", kMalformed},
      {"group never ended", wire::Tag(3, 3) + wire::VarintField(1, 1), "", "", kMalformed},
      {"malformed field inside a group", wire::Tag(3, 3) + wire::Tag(0, 0) + wire::Tag(3, 4), "", "", kMalformed},
      // A varint is at most 10 bytes; longer ones are rejected, not truncated.
      {"eleven-byte varint", "\x10" + std::string(10, '\x80') + "\x01", "", "", kMalformed},
      {"tenth byte beyond 64 bits", "\x10" + std::string(9, '\xff') + "\x02", "", "", kMalformed},
      {"ten-byte varint of 2^63", "\x10" + std::string(9, '\x80') + "\x01", "", "\x10" + std::string(9, '\x80') + "\x01",
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HelloReply r{};
    // A fresh record each case means the text and unknown fields come only from this input.
    const Status s = protobuf::Unmarshal(c.in, MessageRef(&r));
    if (c.want_error != nullptr) {
      // Failures must not be rpc statuses, and they are compared by their full text.
      EXPECT_FALSE(s.is_rpc());
      EXPECT_EQ(s.ToString(), c.want_error);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(r.Message, c.want_message);
    EXPECT_EQ(r.unknownFields, c.want_unknown);
    // A successful decode also attaches the record to the reply type.
    EXPECT_EQ(r.state.link.load(), &file_helloworld_proto_msgTypes[1]);
  }
}

TEST(HelloReplyWire, DecodingClearsWhatTheRecordHeld) {
  HelloReply r{};
  r.Message = "old";
  r.unknownFields = "\x10\x01";
  r.sizeCache = 5;
  // Decoding resets first, so the old text, kept bytes and sizeCache are cleared even though the
  // input has no field 1. Field 3 as varint 2 is kept as tag 3 << 3 = 24, which is 0x18, followed
  // by the value 2.
  ASSERT_TRUE(protobuf::Unmarshal(wire::VarintField(3, 2), MessageRef(&r)).ok());
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(r.unknownFields, "\x18\x02");
  EXPECT_EQ(r.sizeCache, 0);
}

// Known fields are encoded again from the record, so an empty text sent explicitly is dropped.
// Kept bytes come back exactly, after the text.
TEST(HelloReplyWire, ReencodesWhatItKept) {
  const struct {
    const char* name;
    std::string in;
    std::string set_message;
    std::string want;
  } kCases[] = {
      {"zero bytes", "", "", ""},
      {"empty text", "\x0a\x00"s, "", ""},
      {"an unknown varint", "\x10\x07", "", "\x10\x07"},
      {"text placed before kept bytes", "\x10\x07", "Hi", "\x0a\x02Hi\x10\x07"},
      {"a zero byte inside the text", wire::Len(1, "a\0b"s), "", wire::Len(1, "a\0b"s)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HelloReply r{};
    ASSERT_TRUE(protobuf::Unmarshal(c.in, MessageRef(&r)).ok());
    if (!c.set_message.empty()) r.Message = c.set_message;
    std::string out;
    ASSERT_TRUE(protobuf::MarshalAppend(out, MessageRef(&r)).ok());
    EXPECT_EQ(out, c.want);
  }
}

TEST(HelloReplyWire, DecodingCopiesTheInput) {
  std::string in = wire::Message({wire::Len(1, "World"), wire::VarintField(2, 1)});
  HelloReply r{};
  ASSERT_TRUE(protobuf::Unmarshal(in, MessageRef(&r)).ok());
  // Overwriting and freeing the input after decoding shows the record holds its own copies of the
  // text and the kept bytes.
  in.assign(in.size(), '\0');
  in.clear();
  in.shrink_to_fit();
  EXPECT_EQ(r.Message, "World");
  EXPECT_EQ(r.unknownFields, "\x10\x01");
}

// Records are handled through pointers only: neither copied nor compared, and
// they offer the older message interface the gRPC codec asks for.
static_assert(!std::is_copy_constructible_v<HelloRequest> && !std::is_copy_assignable_v<HelloReply>);
static_assert(!std::equality_comparable<HelloRequest> && !std::equality_comparable<HelloReply>);
static_assert(protobuf::GeneratedMessage<HelloRequest> && protobuf::GeneratedMessage<HelloReply>);

TEST(Records, StartAtTheirZeroValue) {
  HelloRequest req;  // default-initialised: members have their own initialisers
  EXPECT_EQ(req.state.link.load(), nullptr);
  EXPECT_EQ(req.Name, "");
  EXPECT_EQ(req.unknownFields, "");
  EXPECT_EQ(req.sizeCache, 0);
}

TEST(Accessors, GiveTheTextOrTheSharedEmptyText) {
  // A null record gives a reference to one empty string, which both accessors share.
  EXPECT_EQ(GetName(nullptr), "");
  EXPECT_EQ(GetMessage(nullptr), "");
  EXPECT_EQ(&GetName(nullptr), &GetName(nullptr));
  EXPECT_EQ(&GetName(nullptr), &GetMessage(nullptr));

  HelloRequest req{};
  EXPECT_EQ(GetName(&req), "");
  req.Name = "World";
  EXPECT_EQ(GetName(&req), "World");
  HelloReply rep;
  rep.Message = "Hello World";
  EXPECT_EQ(GetMessage(&rep), "Hello World");
  // The accessors read nothing but the text: the records stay unattached.
  EXPECT_EQ(req.state.link.load(), nullptr);
  EXPECT_EQ(rep.state.link.load(), nullptr);
  // ProtoMessage, whether given a record or null, also leaves the link unset.
  ProtoMessage(&req);
  ProtoMessage(static_cast<const HelloReply*>(nullptr));
  EXPECT_EQ(req.state.link.load(), nullptr);
}

// Each record's member table lists state at offset 0, then the text, unknownFields and sizeCache,
// with their annotation strings verbatim. The single field's offset matches the text member's, and
// the unknown-field and size-cache offsets come from members 2 and 3.
TEST(RecordTypes, DescribeMembersInOrderWithTheirAnnotations) {
  struct Want {
    std::string_view name;
    protobuf::MemberType type;
    std::string_view annotation;
  };
  const struct {
    const protobuf::RecordType& type;
    Want members[4];
  } kCases[] = {
      {kHelloRequestType,
       {{"state", protobuf::MemberType::kMessageState, R"(protogen:"open.v1")"},
        {"Name", protobuf::MemberType::kString, R"(protobuf:"bytes,1,opt,name=name,proto3" json:"name,omitempty")"},
        {"unknownFields", protobuf::MemberType::kBytes, ""},
        {"sizeCache", protobuf::MemberType::kInt32, ""}}},
      {kHelloReplyType,
       {{"state", protobuf::MemberType::kMessageState, R"(protogen:"open.v1")"},
        {"Message", protobuf::MemberType::kString,
         R"(protobuf:"bytes,1,opt,name=message,proto3" json:"message,omitempty")"},
        {"unknownFields", protobuf::MemberType::kBytes, ""},
        {"sizeCache", protobuf::MemberType::kInt32, ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type.name);
    ASSERT_EQ(c.type.members.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(c.type.members[i].name, c.members[i].name);
      EXPECT_EQ(c.type.members[i].type, c.members[i].type);
      EXPECT_EQ(c.type.members[i].annotation, c.members[i].annotation);
    }
    EXPECT_EQ(c.type.members[0].offset, 0u);
    // One field, number 1, a proto3 text; the roles found by name and type.
    ASSERT_EQ(c.type.fields.size(), 1u);
    EXPECT_EQ(c.type.fields[0].number, 1u);
    EXPECT_EQ(c.type.fields[0].kind, protobuf::FieldKind::kString);
    EXPECT_TRUE(c.type.fields[0].check_utf8);
    EXPECT_EQ(c.type.fields[0].offset, c.type.members[1].offset);
    EXPECT_EQ(c.type.unknown_fields_offset, static_cast<int32_t>(c.type.members[2].offset));
    EXPECT_EQ(c.type.size_cache_offset, static_cast<int32_t>(c.type.members[3].offset));
  }
  // The field names match the name= part of the annotations, not the member names.
  EXPECT_EQ(kHelloRequestType.fields[0].name, "name");
  EXPECT_EQ(kHelloReplyType.fields[0].name, "message");
}

}  // namespace
}  // namespace vantrel::gen
