#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

TEST(Format, FillsVerbsInOrderAndNeverReadsArgumentsAsFormats) {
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
  const std::string big(1 << 20, 'm');
  std::vector<std::string_view> pieces;
  FormatEach("Greeting: %s", {big}, [&pieces](std::string_view piece) { pieces.push_back(piece); });
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "Greeting: ");
  EXPECT_EQ(pieces[1].data(), big.data());
  EXPECT_EQ(pieces[1].size(), big.size());
}

}  // namespace
}  // namespace vantrel
