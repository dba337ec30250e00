#include "platform/grpc/internal/target.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::grpc::internal {
namespace {

using namespace std::string_literals;

// Every target here is the loopback host name, a colon and a port text, as
// the client forms it.
std::string TargetWithPort(const std::string& port) { return "localhost:" + port; }

TEST(ParseTargetTest, DerivesDialAddressAndAuthority) {
  // Where the two outputs differ, decoding and re-escaping part ways: %2f becomes a slash in the
  // dial address, while the authority escapes that slash again as %2F; %25 decodes to a single %
  // that is not decoded a second time.
  const struct {
    const char* name;
    std::string port;
    // Bytes handed to the dialer, which may hold NUL, newline or non-ASCII bytes once decoded.
    std::string dial_address;
    // Text for the :authority header, with any byte outside the allowed set escaped again.
    std::string authority;
  } kCases[] = {
      {"ordinary port", "50051", "localhost:50051", "localhost:50051"},
      {"query dropped", "50051?x", "localhost:50051", "localhost:50051"},
      {"fragment dropped", "50051#x", "localhost:50051", "localhost:50051"},
      {"empty query dropped", "50051?", "localhost:50051", "localhost:50051"},
      {"query with a fragment dropped", "50051?a#b", "localhost:50051", "localhost:50051"},
      {"fragment holding a ? dropped", "50051#a?b", "localhost:50051", "localhost:50051"},
      {"escapes decoded", "%35%30%30%35%31", "localhost:50051", "localhost:50051"},
      {"lower-case hex decoded", "%2f%2F", "localhost://", "localhost:%2F%2F"},
      {"escaped ? does not cut", "50%3F051", "localhost:50?051", "localhost:50%3F051"},
      {"escaped # does not cut", "50%23051", "localhost:50#051", "localhost:50%23051"},
      {"escaped % stays one byte", "%25zz", "localhost:%zz", "localhost:%25zz"},
      {"empty port", "", "localhost:", "localhost:"},
      {"letters", "grpc", "localhost:grpc", "localhost:grpc"},
      {"space escaped in authority", "50 51", "localhost:50 51", "localhost:50%2051"},
      {"decoded control byte escaped in authority", "%00%0a", "localhost:\0\n"s, "localhost:%00%0A"},
      {"non-ASCII escaped byte by byte", "\xc3\xa9", "localhost:\xc3\xa9", "localhost:%C3%A9"},
      {"invalid UTF-8 escaped", "\xff", "localhost:\xff", "localhost:%FF"},
      {"allowed punctuation unchanged", "!$&'()*+,-.:;=[]_~@", "localhost:!$&'()*+,-.:;=[]_~@",
       "localhost:!$&'()*+,-.:;=[]_~@"},
      {"other punctuation escaped", "\"<>\\^`{|}/", "localhost:\"<>\\^`{|}/",
       "localhost:%22%3C%3E%5C%5E%60%7B%7C%7D%2F"},
      {"bad escape in the query passes", "50051?%zz", "localhost:50051", "localhost:50051"},
      {"bad escape in the query before a fragment passes", "50051?%zz#ok", "localhost:50051",
       "localhost:50051"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case must parse; the status text is printed on failure to show which rule refused it.
    Result<Target> target = ParseTarget(TargetWithPort(c.port));
    ASSERT_TRUE(target.ok()) << target.status().ToString();
    EXPECT_EQ(target->dial_address, c.dial_address);
    EXPECT_EQ(target->authority, c.authority);
  }
}

// Control characters are found by a scan of the whole target before any escape is checked, so a
// \x01 after %zz is what gets reported; among escapes the first bad one wins, path before
// fragment. A bad escape in a query is never reported, but one in a fragment after that query is.
TEST(ParseTargetTest, RejectsControlCharactersAndBadEscapes) {
  const struct {
    const char* name;
    std::string port;
    // The offending escape is quoted as the % and up to two raw bytes after it, so %a before a
    // two-byte UTF-8 letter shows only the letter's first byte, and a % at the very end shows
    // alone.
    std::string error;
  } kCases[] = {
      {"bad escape", "50%zz", R"(parse "passthrough:///localhost:50%zz": invalid URL escape "%zz")"},
      {"% at the end", "50051%", R"(parse "passthrough:///localhost:50051%": invalid URL escape "%")"},
      {"one hex digit at the end", "50051%4",
       R"(parse "passthrough:///localhost:50051%4": invalid URL escape "%4")"},
      {"second digit not hex", "%4g1", R"(parse "passthrough:///localhost:%4g1": invalid URL escape "%4g")"},
      {"first bad escape reported", "%zz%yy",
       R"(parse "passthrough:///localhost:%zz%yy": invalid URL escape "%zz")"},
      {"path reported before fragment", "%zz#%yy",
       R"(parse "passthrough:///localhost:%zz#%yy": invalid URL escape "%zz")"},
      {"bad escape in the fragment", "50051#%zz",
       R"(parse "passthrough:///localhost:50051#%zz": invalid URL escape "%zz")"},
      {"bad escape in a fragment after a query", "50051?a#%zz",
       R"(parse "passthrough:///localhost:50051?a#%zz": invalid URL escape "%zz")"},
      {"a ? inside the fragment starts no query", "50051#a?%zz",
       R"(parse "passthrough:///localhost:50051#a?%zz": invalid URL escape "%zz")"},
      {"escape cut inside a UTF-8 character", "%a\xc3\xa9",
       R"(parse "passthrough:///localhost:%aé": invalid URL escape "%a\xc3")"},
      {"tab", "50051\t", R"(parse "passthrough:///localhost:50051\t": net/url: invalid control character in URL)"},
      {"newline", "\n", R"(parse "passthrough:///localhost:\n": net/url: invalid control character in URL)"},
      {"NUL", "5\0"s, R"(parse "passthrough:///localhost:5\x00": net/url: invalid control character in URL)"},
      {"DEL", "\x7f", R"(parse "passthrough:///localhost:\x7f": net/url: invalid control character in URL)"},
      {"control character in the query", "1?\x1b",
       R"(parse "passthrough:///localhost:1?\x1b": net/url: invalid control character in URL)"},
      {"control character wins over an earlier bad escape", "%zz\x01",
       R"(parse "passthrough:///localhost:%zz\x01": net/url: invalid control character in URL)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<Target> target = ParseTarget(TargetWithPort(c.port));
    ASSERT_FALSE(target.ok());
    EXPECT_FALSE(target.status().is_rpc()) << "a parse failure has no status code";
    // The quoted target writes control bytes as escapes such as \t and \x00, while valid UTF-8
    // such as é is kept as it is.
    EXPECT_EQ(target.status().ToString(), c.error);
  }
}

TEST(ParseTargetTest, BytesAboveAsciiAreNotControlCharacters) {
  // 0x80-0x9f are C1 controls only as code points, not as bytes of UTF-8.
  Result<Target> target = ParseTarget(TargetWithPort("\xc2\x85"));
  ASSERT_TRUE(target.ok()) << target.status().ToString();
  // Each byte of the pair is escaped on its own, as any byte above ASCII is.
  EXPECT_EQ(target->authority, "localhost:%C2%85");
}

}  // namespace
}  // namespace vantrel::grpc::internal
