/*
 * Tests WriteAll on pipes. It must wait out a small non-blocking pipe, resume a blocking write cut
 * by a signal, and report descriptors it cannot write to. A reader thread drains each pipe with
 * ReadAll while the main thread writes, and the bytes received are then compared with the bytes
 * sent.
 */
#include "platform/base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vantrel {
namespace {

// Reads `fd` to its end.
std::string ReadAll(int fd) {
  std::string got;
  char buf[8192];
  for (;;) {
    // An interrupted read is retried; end of file or any other error returns what arrived so far,
    // so a broken pipe shows up as a short result rather than a hang.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return got;
    }
  }
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  // The letters repeat every 23 bytes, and 23 divides no power of two, so a dropped or repeated
  // chunk of pipe size shifts the pattern and the comparison fails.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(WriteAll, WaitsOutAFullNonBlockingPipeWithoutLosingBytes) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
  ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
  const std::string block = Pattern(256 * 1024);  // far more than the pipe holds
  std::string got;
  std::thread reader([&] { got = ReadAll(p[0]); });
  EXPECT_TRUE(WriteAll(p[1], block));
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_TRUE(got == block) << "received " << got.size() << " of " << block.size() << " bytes";
}

sem_t g_alarmed;
void OnAlarm(int) { sem_post(&g_alarmed); }

TEST(WriteAll, GoesOnAfterASignalInterruptsTheWrite) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Fill the pipe, so that the next write blocks until the reader drains it.
  ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(4096, 'x');
  size_t filled = 0;
  // Writes until the non-blocking pipe refuses more; filled counts the bytes the reader must drain
  // before the line arrives.
  for (ssize_t n; (n = write(p[1], chunk.data(), chunk.size())) > 0;) filled += static_cast<size_t>(n);
  ASSERT_EQ(fcntl(p[1], F_SETFL, 0), 0);

  ASSERT_EQ(sem_init(&g_alarmed, 0, 0), 0);
  struct sigaction on_alarm = {}, old_action;
  on_alarm.sa_handler = OnAlarm;
  on_alarm.sa_flags = 0;  // no SA_RESTART: the blocked write fails with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &old_action), 0);

  // The reader drains only after the signal, which only the writing thread
  // can take, so the write is blocked when the signal comes.
  sigset_t alarm_only, old_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  // The reader thread is created while SIGALRM is blocked and inherits that mask; the main thread
  // then restores its own mask, so only the writer can take the alarm.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm_only, &old_mask), 0);
  bool signalled = false;
  std::string got;
  std::thread reader([&] {
    timespec bound;
    clock_gettime(CLOCK_REALTIME, &bound);
    bound.tv_sec += 10;
    int rc;
    while ((rc = sem_timedwait(&g_alarmed, &bound)) != 0 && errno == EINTR) {
    }
    signalled = rc == 0;
    got = ReadAll(p[0]);
  });
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old_mask, nullptr), 0);
  itimerval timer = {};
  timer.it_value.tv_usec = 50 * 1000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  EXPECT_TRUE(WriteAll(p[1], "the line\n"));
  close(p[1]);
  reader.join();
  close(p[0]);
  sigaction(SIGALRM, &old_action, nullptr);
  sem_destroy(&g_alarmed);

  EXPECT_TRUE(signalled);
  // The 9 bytes of the line follow exactly the filled bytes, so the interrupted write neither lost
  // nor repeated anything.
  EXPECT_EQ(got.size(), filled + 9);
  EXPECT_EQ(got.substr(filled), "the line\n");
}

TEST(WriteAll, ReportsAFailedWrite) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(WriteAll(p[0], "x")) << "the read end takes no bytes";
  close(p[0]);
  close(p[1]);
  // p[1] is already closed here, so success shows that an empty block makes no write call at all.
  EXPECT_TRUE(WriteAll(p[1], "")) << "an empty block needs no write";
}

}  // namespace
}  // namespace vantrel
