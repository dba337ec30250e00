#include "platform/base/no_destructor.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

int destroyed = 0;

// Constant-constructible, with a destructor that counts and so is not trivial.
struct Counted {
  constexpr explicit Counted(int v) : value(v) {}
  ~Counted() { ++destroyed; }
  int value;
};

// Compiles only if the initialisation is constant, destructor or not.
constinit NoDestructor<Counted> g_counted(7);

TEST(NoDestructorTest, NeverRunsTheDestructor) {
  EXPECT_EQ(g_counted->value, 7);
  {
    NoDestructor<Counted> local(3);
    EXPECT_EQ(local->value, 3);
  }
  EXPECT_EQ(destroyed, 0);
}

// The texts stay short, within std::string's in-place buffer: a NoDestructor
// that is not static leaks what its value holds on the heap.
TEST(NoDestructorTest, PassesTheArgumentsOnAndGivesTheValue) {
  NoDestructor<std::string> text(3, 'x');
  EXPECT_EQ(*text, "xxx");
  text->append("y");
  EXPECT_EQ(*text.get(), "xxxy");
  const NoDestructor<std::string> empty;
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace vantrel
