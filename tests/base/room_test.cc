#include "platform/base/room.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

TEST(MakeRoomTest, LeavesRoomAndGrowsGeometrically) {
  std::vector<int> v;
  int moves = 0;
  for (int i = 0; i < 4096; ++i) {
    const size_t capacity = v.capacity();
    MakeRoom(v, 2);
    ASSERT_GE(v.capacity() - v.size(), 2u);
    if (v.capacity() != capacity) ++moves;
    v.push_back(i);
  }
  // A reserve of size() + 2 before each push would move it thousands of times.
  EXPECT_LE(moves, 13);
}

}  // namespace
}  // namespace vantrel
