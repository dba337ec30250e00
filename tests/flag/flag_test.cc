/*
 * Tests the option parser at two levels. A FlagSet whose output is captured by a callback is
 * checked, for each command-line form, against the outcome, the value, the index of the next
 * unparsed argument and the text written. The process-wide set ends the process itself, so its
 * tests run in death-test children and judge the exit status and standard error. Help writes the
 * usage text; an error writes one message line and then the usage text.
 */
#include "platform/flag/flag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/write_all.h"
#include "tests/support/failing_allocator.h"

namespace vantrel::flag {
namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// This is the listing for PortSet's one option; the default is shown quoted because it is not
// empty.
constexpr char kUsage[] =
    "Usage of prog:\n"
    "  -port string\n"
    "    \tPort to listen on (default \"50051\")\n";

// The program's one option in a set of its own, with the output captured.
struct PortSet {
  FlagSet set{"prog"};
  std::string* port = set.String("port", "50051", "Port to listen on");
  std::string output;
  PortSet() {
    // Output is appended, so a parse that writes nothing leaves output empty.
    set.SetOutput([this](std::string_view block) { output.append(block); });
  }
};

TEST(FlagSet, ParsesTheCommandLineFormsOfAnOption) {
  const std::string usage = kUsage;
  const struct {
    const char* name;
    std::vector<const char*> args;
    Outcome outcome;
    const char* port;  // the value after the parse
    // The index of the first argument the parse did not consume. After -- it counts the mark, and
    // after an undefined or valueless option it counts that argument; on bad syntax or a
    // non-option it stops before it.
    size_t next;
    std::string output;
  } kCases[] = {
      {"no arguments", {}, Outcome::kParsed, "50051", 0, ""},
      {"one dash and =", {"-port=99"}, Outcome::kParsed, "99", 1, ""},
      {"two dashes and =", {"--port=99"}, Outcome::kParsed, "99", 1, ""},
      {"one dash, next argument", {"-port", "99"}, Outcome::kParsed, "99", 2, ""},
      {"two dashes, next argument", {"--port", "99"}, Outcome::kParsed, "99", 2, ""},
      {"empty after =", {"-port="}, Outcome::kParsed, "", 1, ""},
      {"empty next argument", {"-port", ""}, Outcome::kParsed, "", 2, ""},
      {"value holding =", {"-port=a=b"}, Outcome::kParsed, "a=b", 1, ""},
      {"last occurrence wins", {"-port", "1", "-port", "2"}, Outcome::kParsed, "2", 4, ""},
      {"value that looks like help", {"-port", "-h"}, Outcome::kParsed, "-h", 2, ""},
      {"value that looks like the end mark", {"-port", "--"}, Outcome::kParsed, "--", 2, ""},
      {"a non-option ends parsing", {"extra", "-port", "1"}, Outcome::kParsed, "50051", 0, ""},
      {"-- is consumed and ends parsing", {"--", "-port", "1"}, Outcome::kParsed, "50051", 1, ""},
      {"a lone dash ends parsing", {"-", "-port", "1"}, Outcome::kParsed, "50051", 0, ""},
      {"an empty argument ends parsing", {"", "-port", "1"}, Outcome::kParsed, "50051", 0, ""},
      {"arguments after the options stay", {"-port", "1", "a", "-b"}, Outcome::kParsed, "1", 2, ""},
      {"-h", {"-h"}, Outcome::kHelp, "50051", 1, usage},
      {"-help", {"-help"}, Outcome::kHelp, "50051", 1, usage},
      {"--h", {"--h"}, Outcome::kHelp, "50051", 1, usage},
      {"--help", {"--help"}, Outcome::kHelp, "50051", 1, usage},
      {"help with a value", {"-help=1"}, Outcome::kHelp, "50051", 1, usage},
      {"h with an empty value", {"-h="}, Outcome::kHelp, "50051", 1, usage},
      {"help after an option", {"-port", "1", "-h"}, Outcome::kHelp, "1", 3, usage},
      {"help ends parsing", {"-h", "-x"}, Outcome::kHelp, "50051", 1, usage},
      {"undefined", {"-x"}, Outcome::kError, "50051", 1,
       "flag provided but not defined: -x\n" + usage},
      {"undefined, two dashes and a value", {"--x=1"}, Outcome::kError, "50051", 1,
       "flag provided but not defined: -x\n" + usage},
      {"names keep their case", {"-Port", "1"}, Outcome::kError, "50051", 1,
       "flag provided but not defined: -Port\n" + usage},
      {"no abbreviation", {"-p", "1"}, Outcome::kError, "50051", 1,
       "flag provided but not defined: -p\n" + usage},
      {"no value glued to the name", {"-port99"}, Outcome::kError, "50051", 1,
       "flag provided but not defined: -port99\n" + usage},
      {"the first failure stops parsing", {"-x", "-h"}, Outcome::kError, "50051", 1,
       "flag provided but not defined: -x\n" + usage},
      {"missing value", {"-port"}, Outcome::kError, "50051", 1,
       "flag needs an argument: -port\n" + usage},
      {"missing value after two dashes", {"--port"}, Outcome::kError, "50051", 1,
       "flag needs an argument: -port\n" + usage},
      {"three dashes", {"---port", "1"}, Outcome::kError, "50051", 0,
       "bad flag syntax: ---port\n" + usage},
      {"= after one dash", {"-=1"}, Outcome::kError, "50051", 0, "bad flag syntax: -=1\n" + usage},
      {"= after two dashes", {"--=1"}, Outcome::kError, "50051", 0, "bad flag syntax: --=1\n" + usage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PortSet p;
    // A fresh PortSet per row, so no value or output carries over between cases.
    const ParseResult got = p.set.Parse(c.args);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(*p.port, c.port);
    EXPECT_EQ(got.next, c.next);
    EXPECT_EQ(p.output, c.output);
  }
}

TEST(FlagSet, EachBlockIsWrittenWhole) {
  PortSet p;
  std::vector<std::string> blocks;
  p.set.SetOutput([&](std::string_view block) { blocks.emplace_back(block); });
  const char* args[] = {"-x"};
  EXPECT_EQ(p.set.Parse(args).outcome, Outcome::kError);
  // The error line and the usage arrive in a single call to the output, not in two.
  EXPECT_EQ(blocks, std::vector<std::string>{"flag provided but not defined: -x\n" + std::string(kUsage)});
}

TEST(FlagSet, UsageListsOptionsInNameOrderWithQuotedDefaults) {
  FlagSet set("./bin dir/te%st");
  set.String("zone", "a \"b\"\n", "Zone");
  set.String("addr", "", "Address, no default shown");
  set.String("port", "50051", "Port to listen on");
  // Options are listed by name, not in declaration order. The empty default is left out, the zone
  // default is escaped and quoted, and the program name with its space and % appears as given.
  EXPECT_EQ(set.Usage(),
            "Usage of ./bin dir/te%st:\n"
            "  -addr string\n"
            "    \tAddress, no default shown\n"
            "  -port string\n"
            "    \tPort to listen on (default \"50051\")\n"
            "  -zone string\n"
            "    \tZone (default \"a \\\"b\\\"\\n\")\n");
}

TEST(FlagSet, ValuesKeepTheirAddressWhileMoreOptionsAreDeclared) {
  FlagSet set;
  std::string* port = set.String("port", "1", "");
  // Five more declarations, some sorting before port and some after, must not move the string that
  // port points to.
  for (const char* name : {"a", "b", "c", "q", "z"}) set.String(name, "", "");
  const char* args[] = {"-port", "2", "-z", "3"};
  EXPECT_EQ(set.Parse(args).outcome, Outcome::kParsed);
  EXPECT_EQ(*port, "2");
}

TEST(FlagSet, DeclaredHelpIsAnOrdinaryOption) {
  FlagSet set;
  std::string* help = set.String("help", "", "");
  const char* args[] = {"-help", "me", "-h"};
  std::string output;
  set.SetOutput([&](std::string_view block) { output.append(block); });
  const ParseResult got = set.Parse(args);
  EXPECT_EQ(got.outcome, Outcome::kHelp) << "-h is still a help request";
  // The declared help takes the next argument as its value; only -h remains a help request.
  EXPECT_EQ(*help, "me");
}

TEST(FlagSetDeathTest, OptionsThatCouldNeverBeParsedAreRefused) {
  EXPECT_DEATH(
      {
        FlagSet set;
        set.String("port", "1", "");
        set.String("port", "2", "");
      },
      "flag redefined: port");
  // An empty name, a leading dash or an = can never come out of the parser's split of an argument
  // into name and value: the parse table shows -=1 and ---port as bad syntax, and -port=a=b split
  // at the first =.
  for (const char* name : {"", "-port", "a=b"}) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(FlagSet().String(name, "", ""), "cannot be parsed");
  }
}

// The process-wide set, exercised in child processes so that the test process
// keeps its own CommandLine() empty.
class CommandLineDeathTest : public ::testing::Test {
 protected:
  static void DeclareAndParse(std::vector<const char*> argv) {
    std::string* port = String("port", "50051", "Port to listen on");
    // Parse takes an argc and argv pair, so argv gets the null terminator a real main receives,
    // and argc leaves it out.
    argv.push_back(nullptr);
    Parse(static_cast<int>(argv.size() - 1), const_cast<char**>(argv.data()));
    (void)WriteAll(STDERR_FILENO, "parsed: " + *port);
    // Status 3 is neither help's 0 nor an error's 2, so it shows that Parse returned; _exit skips
    // static destructors and exit handlers in the child.
    _exit(3);
  }
  static ::testing::Matcher<const std::string&> StderrIs(std::string want) {
    return ::testing::Eq(std::move(want));
  }
};

TEST_F(CommandLineDeathTest, HelpEndsTheProcessWithStatusZeroAfterTheUsageText) {
  // Help comes after a good option and still ends the process, leaving only the usage on standard
  // error.
  EXPECT_EXIT(DeclareAndParse({"prog", "-port", "1", "-help"}), ExitedWithCode(0), StderrIs(kUsage));
}

TEST_F(CommandLineDeathTest, AnErrorEndsTheProcessWithStatusTwoAfterMessageAndUsage) {
  EXPECT_EXIT(DeclareAndParse({"prog", "-port"}), ExitedWithCode(2),
              StderrIs("flag needs an argument: -port\n" + std::string(kUsage)));
}

TEST_F(CommandLineDeathTest, AGoodParseReturnsWithTheValue) {
  EXPECT_EXIT(DeclareAndParse({"prog", "--port=7", "rest"}), ExitedWithCode(3), StderrIs("parsed: 7"));
  EXPECT_EXIT(DeclareAndParse({"prog"}), ExitedWithCode(3), StderrIs("parsed: 50051"));
}

TEST_F(CommandLineDeathTest, TheSetIsNamedAfterTheProgramByteForByte) {
  // The program name is argv[0] exactly as given, with its space, dot segment, % and high byte
  // kept.
  EXPECT_EXIT(DeclareAndParse({"/odd dir/./van%strel\xff", "-h"}), ExitedWithCode(0),
              ::testing::StartsWith("Usage of /odd dir/./van%strel\xff:\n  -port string\n"));
}

TEST_F(CommandLineDeathTest, AnEmptyArgumentVectorParsesNothing) {
  // With argc 0 there is not even a program name, and the default stays.
  EXPECT_EXIT(DeclareAndParse({}), ExitedWithCode(3), StderrIs("parsed: 50051"));
}

// Whatever allocation fails, the declaration and the parse end the process
// themselves, with their fixed line and nothing of a usage text, or do what
// they do when memory suffices.
TEST_F(CommandLineDeathTest, MemoryRunningOutEndsTheProcessWithStatusTwoAndOneFixedLine) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  const struct {
    const char* name;
    std::vector<const char*> argv;
    int status;  // when memory suffices
    std::string output;
  } kCases[] = {
      {"a good parse", {"prog", "-port", "7"}, 3, "parsed: 7"},
      {"help", {"prog", "-h"}, 0, kUsage},
      {"an error", {"prog", "-nope"}, 2, "flag provided but not defined: -nope\n" + std::string(kUsage)},
  };
  for (const auto& c : kCases) {
    for (bool onward : {false, true}) {
      // Each run fails allocations at position n, either that one only or onward from it, as the
      // trace text names it.
      for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(std::string(c.name) + (onward ? ", onward from " : ", only ") + std::to_string(n));
        // argv is built before FailAllocations is constructed, so the failures reach only the
        // declaration, the parse and the writes that follow.
        EXPECT_EXIT(
            {
              std::vector<const char*> argv = c.argv;
              argv.push_back(nullptr);
              FailAllocations fail(n, onward);
              std::string* port = String("port", "50051", "Port to listen on");
              Parse(static_cast<int>(argv.size() - 1), const_cast<char**>(argv.data()));
              (void)WriteAll(STDERR_FILENO, "parsed: ");
              (void)WriteAll(STDERR_FILENO, *port);
              _exit(3);
            },
            [&c](int status) {
              // An exit with any status other than the case's own or 2 fails the check, as does
              // death by a signal.
              return WIFEXITED(status) && (WEXITSTATUS(status) == c.status || WEXITSTATUS(status) == 2);
            },
            ::testing::AnyOf(StderrIs(c.output), StderrIs("flag: out of memory\n")));
      }
    }
  }
}

TEST_F(CommandLineDeathTest, AStandardErrorWithoutReaderEndsTheProcessBySigpipe) {
  // The read end is closed before stderr becomes the pipe's write end, so writing the error
  // message raises SIGPIPE.
  EXPECT_EXIT(
      {
        int p[2];
        if (pipe(p) != 0) _exit(9);
        close(p[0]);
        dup2(p[1], STDERR_FILENO);
        DeclareAndParse({"prog", "-x"});
      },
      KilledBySignal(SIGPIPE), "");
}

// With standard error closed every write fails, yet help still exits with 0 and an error still
// with 2.
TEST_F(CommandLineDeathTest, AFailedWriteKeepsTheStatus) {
  EXPECT_EXIT(
      {
        close(STDERR_FILENO);
        DeclareAndParse({"prog", "-h"});
      },
      ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        close(STDERR_FILENO);
        DeclareAndParse({"prog", "-nope"});
      },
      ExitedWithCode(2), "");
}

}  // namespace
}  // namespace vantrel::flag
