/*
 * Checks how AppendListing lays out one option. The head is two spaces, a dash, the name and any
 * type word. The usage follows a tab on the same line only when that head is at most four bytes;
 * otherwise it goes on a new line after four spaces and a tab.
 */
#include "platform/flag/internal/listing.h"

#include <gtest/gtest.h>

namespace vantrel::flag::internal {
namespace {

TEST(AppendListing, PutsTheUsageBesideAHeadOfAtMostFourBytes) {
  const struct {
    const char* name;
    std::string_view option, type_word;
    std::optional<std::string_view> default_text;
    const char* want;
  } kCases[] = {
      {"text option", "port", "string", "50051",
       "  -port string\n    \tUSAGE (default \"50051\")\n"},
      {"one letter with a type word is too long", "x", "string", std::nullopt,
       "  -x string\n    \tUSAGE\n"},
      {"one letter, no type word: four bytes", "x", "", std::nullopt, "  -x\tUSAGE\n"},
      {"two letters, no type word: five bytes", "xy", "", std::nullopt, "  -xy\n    \tUSAGE\n"},
      {"an empty default is shown when given", "x", "", "", "  -x\tUSAGE (default \"\")\n"},
      {"the default is quoted", "n", "string", "tab\there", "  -n string\n    \tUSAGE (default \"tab\\there\")\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "before\n";
    AppendListing(out, c.option, c.type_word, "USAGE", c.default_text);
    // The seven bytes of "before\n" must not count toward the head's four.
    EXPECT_EQ(out, "before\n" + std::string(c.want)) << "the head is measured from the listing's start";
  }
}

}  // namespace
}  // namespace vantrel::flag::internal
