/*
 * Tests Format and FormatEach: each verb takes the next argument and never reads an argument as a
 * format, the piece-by-piece form writes the same bytes as the whole, pieces point into the
 * arguments instead of at copies, and quoting through FormatEach allocates nothing.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/failing_allocator.h"

namespace vantrel {
namespace {

TEST(Format, FillsVerbsInOrderAndNeverReadsArgumentsAsFormats) {
  // The cases cover a missing argument, which renders as %!s(MISSING), an unknown verb %d left as
  // it stands with its argument unused, a lone trailing %, the %% escape, and a zero byte inside
  // an argument that must pass through.
  const struct {
    const char* format;
    std::initializer_list<std::string_view> args;
    std::string want;
  } kCases[] = {
      {"Greeting: %s", {"World"}, "Greeting: World"},
      {"could not greet: %v", {"100% %s done"}, "could not greet: 100% %s done"},
      {" (default %q)", {"50051"}, R"( (default "50051"))"},
      {"%s and %v", {"a", "b"}, "a and b"},
      {"100%%", {}, "100%"},
      {"%s", {}, "%!s(MISSING)"},
      {"%d stays", {"x"}, "%d stays"},
      {"trailing %", {}, "trailing %"},
      {"%%%s%%", {"x"}, "%x%"},
      {"", {}, ""},
      {"Greeting: %s", {std::string_view("a\0b", 3)}, std::string("Greeting: a\0b", 13)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format(c.format, c.args), c.want);
    // Piece by piece, the same bytes.
    std::string joined;
    FormatEach(c.format, c.args, [&joined](std::string_view piece) { joined += piece; });
    EXPECT_EQ(joined, c.want);
  }
}

TEST(Format, PiecesHandArgumentsOutWithoutCopyingThem) {
  // One mebibyte makes any copy plain to see: the second piece must be the argument's own bytes,
  // with the same address and length.
  const std::string big(1 << 20, 'm');
  std::vector<std::string_view> pieces;
  FormatEach("Greeting: %s", {big}, [&pieces](std::string_view piece) { pieces.push_back(piece); });
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "Greeting: ");
  EXPECT_EQ(pieces[1].data(), big.data());
  EXPECT_EQ(pieces[1].size(), big.size());
}

// The logger writes its line through FormatEach when memory has run out.
TEST(Format, PiecesNeedNoMemoryEvenForQuotedText) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  // Every kind of escape that Quote() writes, between printable runs.
  const std::string_view text = "plain \"q\" \\ \a\b\f\n\r\t\v \x01 \x7f \xff \u00a0 \U000e0001 \u00e9nd";
  // A fixed stack buffer that drops pieces past its end, so collecting the output allocates
  // nothing; the final comparison with Format shows that nothing was dropped.
  char out[256];
  size_t size = 0;
  int allocations = 0;
  {
    CountAllocations count;
    FormatEach("%q, %s and %v", {text, "x"}, [&out, &size](std::string_view piece) {
      if (size + piece.size() > sizeof out) return;
      std::memcpy(out + size, piece.data(), piece.size());
      size += piece.size();
    });
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(std::string_view(out, size), Format("%q, %s and %v", {text, "x"}));
}

}  // namespace
}  // namespace vantrel
