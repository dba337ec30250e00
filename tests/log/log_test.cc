// The process-wide logger, on the real standard error, in child processes.
#include "platform/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/base/write_all.h"
#include "tests/support/failing_allocator.h"

namespace vantrel::log {
namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// One whole log line whose text is `text` (a POSIX extended regex).
std::string OneLine(const std::string& text) {
  return "^[0-9]{4}/[0-1][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " + text + "\n$";
}

TEST(LogDeathTest, PrintfWritesOneStampedLineToStandardError) {
  EXPECT_EXIT(
      {
        Printf("Greeting: %s", {"Hello World"});
        _exit(0);
      },
      ExitedWithCode(0), OneLine("Greeting: Hello World"));
}

// What the fatal variant must skip: an atexit handler, a static destructor and
// a stdio buffer, each of which would leave its mark on standard error.
void ArmCleanUps() {
  atexit([] { (void)WriteAll(STDERR_FILENO, "atexit handler ran\n"); });
  struct Marker {
    ~Marker() { (void)WriteAll(STDERR_FILENO, "static destructor ran\n"); }
  };
  static Marker marker;
  static char buffer[BUFSIZ];
  setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  fputs("stdio buffer flushed\n", stderr);
}

TEST(LogDeathTest, FatalfEndsTheProcessWithStatusOneAndRunsNoCleanUp) {
  EXPECT_EXIT(
      {
        ArmCleanUps();
        Fatalf("could not greet: %v", {"rpc error: code = Unavailable desc = 100% gone"});
      },
      ExitedWithCode(1), OneLine("could not greet: rpc error: code = Unavailable desc = 100% gone"));
}

// The check above would see the clean-up steps if an ordinary exit ran them.
TEST(LogDeathTest, AnOrdinaryExitWouldShowTheCleanUps) {
  EXPECT_EXIT(
      {
        ArmCleanUps();
        exit(1);
      },
      ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("atexit handler ran"),
                       ::testing::HasSubstr("static destructor ran"),
                       ::testing::HasSubstr("stdio buffer flushed")));
}

// Standard error as a pipe whose reader is gone.
void BreakStandardError() {
  int p[2];
  if (pipe(p) != 0) _exit(9);
  close(p[0]);
  dup2(p[1], STDERR_FILENO);
  close(p[1]);
}

TEST(LogDeathTest, AStandardErrorWithoutReaderEndsTheProcessBySigpipe) {
  EXPECT_EXIT(
      {
        BreakStandardError();
        Printf("Greeting: %s", {"World"});
        _exit(0);
      },
      KilledBySignal(SIGPIPE), "");
  EXPECT_EXIT(
      {
        BreakStandardError();
        Fatalf("could not greet: %v", {"x"});
      },
      KilledBySignal(SIGPIPE), "");
}

TEST(LogDeathTest, AFailedWriteIsIgnored) {
  EXPECT_EXIT(
      {
        close(STDERR_FILENO);
        Printf("Greeting: %s", {"World"});
        _exit(5);
      },
      ExitedWithCode(5), "");
  EXPECT_EXIT(
      {
        close(STDERR_FILENO);
        Fatalf("could not greet: %v", {"x"});
      },
      ExitedWithCode(1), "");
}

TEST(LogDeathTest, FatalfWritesTheWholeLineAndExitsOneWhateverAllocationFails) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  const std::string text = "rpc error: code = ResourceExhausted desc = grpc: out of memory while making the call";
  // Past the line's own allocation and those of reading the time zone, which
  // the first line of a process does.
  for (bool onward : {false, true}) {
    for (int n = 0; n < 8; ++n) {
      SCOPED_TRACE(std::string(onward ? "onward from " : "only ") + std::to_string(n));
      EXPECT_EXIT(
          {
            FailAllocations fail(n, onward);
            Fatalf("could not greet: %v", {text});
          },
          ExitedWithCode(1), OneLine("could not greet: " + text));
    }
  }
}

}  // namespace
}  // namespace vantrel::log
