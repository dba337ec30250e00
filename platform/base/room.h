// Room in a vector before a step that must not fail half-way: the pushes that
// follow a MakeRoom cannot run out of memory.
#ifndef VANTREL_PLATFORM_BASE_ROOM_H_
#define VANTREL_PLATFORM_BASE_ROOM_H_

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantrel {

// Makes room for `more` elements at the end of `v`, growing it at the usual
// geometric pace (a reserve of size() + 1 before every push would copy the
// whole vector each time). Throws std::bad_alloc, as reserve does.
template <class T>
void MakeRoom(std::vector<T>& v, size_t more) {
  if (v.capacity() - v.size() >= more) return;
  v.reserve(std::max(v.size() + more, 2 * v.capacity()));
}

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_ROOM_H_
