#include "platform/base/format.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Format, FillsVerbsInOrderAndNeverReadsArgumentsAsFormats) {
  EXPECT_EQ(Format("Greeting: %s", {"World"}), "Greeting: World");
  EXPECT_EQ(Format("could not greet: %v", {"100% %s done"}), "could not greet: 100% %s done");
  EXPECT_EQ(Format(" (default %q)", {"50051"}), R"( (default "50051"))");
  EXPECT_EQ(Format("%s and %v", {"a", "b"}), "a and b");
  EXPECT_EQ(Format("100%%", {}), "100%");
  EXPECT_EQ(Format("%s", {}), "%!s(MISSING)");
  EXPECT_EQ(Format("%d stays", {"x"}), "%d stays");
  EXPECT_EQ(Format("trailing %", {}), "trailing %");
  EXPECT_EQ(Format("Greeting: %s", {std::string_view("a\0b", 3)}), std::string("Greeting: a\0b", 13));
}

}  // namespace
}  // namespace vantrel
