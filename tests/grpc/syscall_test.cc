/*
 * Checks WaitFor, which waits on one descriptor until it is ready, a deadline passes or an
 * optional wake descriptor turns readable, and SystemErrorText, which gives errno values
 * lower-case names. Pipes give descriptors whose readiness the test controls by writing to them.
 */
#include "platform/grpc/internal/syscall.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantrel::grpc::internal {
namespace {

using namespace std::chrono_literals;

TEST(WaitForTest, ReportsReadyTimeoutAndWake) {
  int pipe_fds[2];
  int wake[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(pipe(wake), 0);
  // The dialer and the tunnel tell the outcomes apart by code and print the texts.
  EXPECT_EQ(WaitFor(pipe_fds[0], POLLIN, Clock::now() + 20ms, wake[0]).ToString(),
            "rpc error: code = DeadlineExceeded desc = i/o timeout");
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  // A byte is waiting in the pipe, so the wait ends at once; -1 means there is no wake descriptor.
  EXPECT_EQ(WaitFor(pipe_fds[0], POLLIN, Clock::now() + 5s, -1).ToString(), "<nil>");
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  // The earlier byte was never read, so the pipe is still ready as well when the wake descriptor
  // fires.
  EXPECT_EQ(WaitFor(pipe_fds[0], POLLIN, Clock::now() + 5s, wake[0]).ToString(),
            "rpc error: code = Canceled desc = operation was canceled")
      << "a wake-up wins over a ready socket";
  for (int fd : {pipe_fds[0], pipe_fds[1], wake[0], wake[1]}) close(fd);
}

TEST(SystemErrorTextTest, IsLowerCase) {
  EXPECT_EQ(SystemErrorText(ECONNREFUSED), "connection refused");
  EXPECT_EQ(SystemErrorText(ECONNRESET), "connection reset by peer");
  EXPECT_EQ(SystemErrorText(ETIMEDOUT), "connection timed out");
  // An errno with no known text falls back to its number.
  EXPECT_EQ(SystemErrorText(99999), "errno 99999");
}

}  // namespace
}  // namespace vantrel::grpc::internal
