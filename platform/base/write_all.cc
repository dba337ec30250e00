#include "platform/base/write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace vantrel {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // A parent may have left a shared descriptor non-blocking: wait until it
    // takes bytes again instead of dropping the rest of the block.
    pollfd p = {fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR) return false;
    }
  }
  return true;
}

}  // namespace vantrel
