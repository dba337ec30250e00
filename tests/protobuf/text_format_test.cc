// The text format's quoting, unknown fields and groups at any depth, and kept
// bytes that do not parse. (Integers and sub-records: status_record_test.cc.)
#include "platform/protobuf/text_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/protobuf/status_record.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

using namespace std::string_literals;
namespace wire = testing::wire;

// Printable ASCII, ' and ? stay as they are; quote and backslash get backslashes; other control
// bytes, including \v \f \a \b and DEL, become \x escapes; valid multi-byte UTF-8 is copied, and
// each byte of an invalid sequence is escaped on its own.
TEST(TextFormat, QuotesAsReadersExpect) {
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t\v\f\a\b", R"("\n\r\t\x0b\x0c\x07\x08")"},
      {"\0"s, R"("\x00")"},
      {"1\x7f" "2", R"("1\x7f2")"},
      {"\xc2\x80\xc2\x9f", "\"\xc2\x80\xc2\x9f\""},  // C1 controls are valid UTF-8: unchanged
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"'?", R"("'?")"},
  };
  for (const auto& c : kCases) {
    // Traced by the expected text because inputs may be unprintable.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TextQuote(c.in), c.want);
  }
}

// StatusRecord knows fields 1 to 3, so everything else lands in unknown fields and renders as
// number:value: varints in unsigned decimal, fixed32 and fixed64 as padded hex, length fields
// quoted, groups in braces, empty ones as {}.
TEST(TextFormat, RendersDecodedUnknownFieldsAndGroups) {
  const struct {
    const char* name;
    std::string in;
    std::string want;
  } kCases[] = {
      {"every wire type inside nested groups",
       wire::Message({wire::VarintField(1, 3),
                      wire::Group(6, {wire::VarintField(1, 5), wire::Fixed32Field(2, 9), wire::Fixed64Field(3, 1),
                                      wire::Len(4, "a\"\xff"), wire::Group(5, {}),
                                      wire::Group(6, {wire::Group(7, {wire::VarintField(1, UINT64_MAX)}),
                                                      wire::Len(2, "")}),
                                      wire::VarintField(8, 0)}),
                      wire::Group(9, {}), wire::Fixed64Field(10, 0xfedcba9876543210)}),
       R"(code:3 6:{1:5 2:0x00000009 3:0x0000000000000001 4:"a\"\xff" 5:{} 6:{7:{1:18446744073709551615} 2:""} 8:0})"
       R"( 9:{} 10:0xfedcba9876543210)"},
      {"groups in a detail, then at the top",
       wire::Message({wire::Len(3, wire::Message({wire::Len(1, "t"), wire::Group(5, {wire::Group(5, {})}),
                                                  wire::Fixed32Field(6, 1)})),
                      wire::Group(4, {wire::Len(1, "x")})}),
       R"(details:{type_url:"t" 5:{5:{}} 6:0x00000001} 4:{1:"x"})"},
      {"a group numbered like a known field", wire::Group(2, {wire::Group(1, {wire::VarintField(2, 1)})}),
       R"(2:{1:{2:1}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusRecord r{};
    // The group numbered 2 does not fill Message: a start-group tag is not the length form that
    // field uses, so it stays unknown and renders as 2:{...}.
    ASSERT_TRUE(DecodeStatusRecord(c.in, r).ok());
    EXPECT_EQ(StatusRecordText(r), c.want);
  }
}

// Rendering stops at the first field that does not parse and keeps what came before it, so an
// end-group with no open group leaves only type_url.
TEST(TextFormat, TakesBackTheKeptFieldThatDoesNotParse) {
  // Decoding never keeps such bytes; a record filled by hand may hold them.
  const struct {
    const char* name;
    std::string unknown;
    std::string want;
  } kCases[] = {
      {"length past the end", wire::VarintField(4, 1) + "\x0a\x05" "ab", R"(type_url:"t" 4:1)"},
      {"group never ended",
       wire::VarintField(4, 1) + wire::Tag(3, 3) + wire::VarintField(1, 1) + wire::Group(5, {}),
       R"(type_url:"t" 4:1)"},
      {"group ended by another number", wire::Group(2, {}) + wire::Tag(3, 3) + wire::Tag(2, 4) + wire::VarintField(6, 1),
       R"(type_url:"t" 2:{})"},
      {"end-group that closes no group", wire::Tag(3, 4) + wire::VarintField(4, 1), R"(type_url:"t")"},
      {"cut short inside a nested group", wire::Group(2, {}) + wire::Tag(3, 3) + wire::Tag(4, 3) + "\x08",
       R"(type_url:"t" 2:{})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Details holds unique_ptr<AnyRecord>, so the record is moved in below after being rendered
    // alone.
    auto a = std::make_unique<AnyRecord>();
    a->TypeUrl.assign(1, 't');
    a->unknownFields = c.unknown;
    // Renders through the generic type table kAnyRecordType rather than the status record helper.
    EXPECT_EQ(TextString(a.get(), kAnyRecordType), c.want);
    // Inside a sub-record the rendering goes on after it.
    StatusRecord r{};
    r.Details.push_back(std::move(a));
    r.unknownFields = wire::VarintField(9, 1);
    // The trailing 9:1 shows a bad detail cuts only its own rendering; the outer record carries
    // on.
    EXPECT_EQ(StatusRecordText(r), "details:{" + c.want + "} 9:1");
  }
}

// Rendering used to recurse once per group and scan the rest of the input at
// each level: 50000 nested groups overflowed the stack.
TEST(TextFormat, RendersDeeplyNestedUnknownGroups) {
  // Each level adds one tag byte on each side and four characters of text: "5:{" and "}".
  constexpr int kDepth = 200000;
  std::string groups;  // kDepth groups numbered 5 around one varint
  std::string text;
  for (int i = 0; i < kDepth; ++i) {
    groups += wire::Tag(5, 3);
    text += "5:{";
  }
  groups += wire::VarintField(1, 7);
  text += "1:7";
  for (int i = 0; i < kDepth; ++i) {
    groups += wire::Tag(5, 4);
    text += "}";
  }
  // In the detail case the groups become the detail's unknown bytes, and the following 9:1 checks
  // that rendering resumes in the outer record.
  const struct {
    const char* name;
    std::string in;
    std::string prefix;
    std::string suffix;
  } kCases[] = {
      {"at the top", wire::VarintField(1, 3) + groups, "code:3 ", ""},
      {"in a detail", wire::Len(3, groups) + wire::VarintField(9, 1), "details:{", "} 9:1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusRecord r{};
    ASSERT_TRUE(DecodeStatusRecord(c.in, r).ok());
    const std::string got = StatusRecordText(r);
    const std::string want = c.prefix + text + c.suffix;
    // Size first: at the top this is 7 + 800000 + 3 = 800010 characters.
    ASSERT_EQ(got.size(), c.prefix.size() + 4 * kDepth + 3 + c.suffix.size());
    // Only the first and last 40 characters go through EXPECT_EQ, keeping any failure output
    // short.
    EXPECT_EQ(got.substr(0, 40), want.substr(0, 40));
    EXPECT_EQ(got.substr(got.size() - 40), want.substr(want.size() - 40));
    EXPECT_TRUE(got == want);  // not EXPECT_EQ: a failure would print 800 KB
  }
}

}  // namespace
}  // namespace vantrel::protobuf
