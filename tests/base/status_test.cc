/*
 * Tests Status and Result: the names of status codes, the two printed forms, that a kOk code is
 * plain success whatever its text, that texts are referenced or shared rather than copied, that
 * the common steps allocate nothing, and that a Result holds either a value or a failure. The
 * allocation test runs each step inside CountAllocations and compares the count with whether the
 * step is meant to allocate; one case that must allocate shows that the counter works.
 */
#include "platform/base/status.h"

#include <gtest/gtest.h>

#include "platform/base/result.h"
#include "tests/support/failing_allocator.h"

namespace vantrel {
namespace {

// Codes past 16 have no name and print as Code(n) in unsigned decimal, up to the largest uint32_t.
TEST(CodeName, NamesEveryCodeAndNumbersTheRest) {
  const struct {
    uint32_t code;
    const char* name;
  } kCases[] = {
      {0, "OK"},           {1, "Canceled"},         {2, "Unknown"},           {3, "InvalidArgument"},
      {4, "DeadlineExceeded"}, {5, "NotFound"},     {6, "AlreadyExists"},     {7, "PermissionDenied"},
      {8, "ResourceExhausted"}, {9, "FailedPrecondition"}, {10, "Aborted"},  {11, "OutOfRange"},
      {12, "Unimplemented"}, {13, "Internal"},      {14, "Unavailable"},      {15, "DataLoss"},
      {16, "Unauthenticated"}, {17, "Code(17)"},    {99, "Code(99)"},         {4294967295u, "Code(4294967295)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CodeName(static_cast<Code>(c.code)), c.name);
  }
}

TEST(Status, PrintsTheStatusFormOrThePlainText) {
  EXPECT_EQ(Status().ToString(), "<nil>");
  EXPECT_EQ(Status(Code::kNotFound, "no such greeter").ToString(),
            "rpc error: code = NotFound desc = no such greeter");
  // An empty text still prints the desc field, with nothing after it.
  EXPECT_EQ(Status(static_cast<Code>(99), "").ToString(), "rpc error: code = Code(99) desc = ");
  // A plain error is a failure with no RPC code, and it prints only its text.
  const Status eof = Status::Plain("EOF");
  EXPECT_FALSE(eof.ok());
  EXPECT_FALSE(eof.is_rpc());
  EXPECT_EQ(eof.ToString(), "EOF");
}

TEST(Status, AnOkCodeIsSuccessAndDropsItsText) {
  // Code kOk with a text once made a failure that printed
  // "rpc error: code = OK desc = ...".
  const Status status(Code::kOk, "all is well");
  EXPECT_TRUE(status.ok());
  EXPECT_FALSE(status.is_rpc());
  EXPECT_EQ(status.code(), Code::kOk);
  EXPECT_EQ(status.message(), "");
  EXPECT_EQ(status, Status());
  EXPECT_EQ(status.ToString(), "<nil>");
  // Still no value-less success for a Result.
  Result<int> odd{Status(Code::kOk, "all is well")};
  // Even a success built from a kOk code with a text leaves the Result failed with kInternal.
  EXPECT_FALSE(odd.ok());
  EXPECT_EQ(odd.status().code(), Code::kInternal);
}

TEST(Status, TextsAreNeverCopied) {
  // A literal stays where it is: reporting a failure needs no memory.
  static constexpr char kText[] = "out of memory";
  const Status fixed(Code::kResourceExhausted, kText);
  // Comparing addresses shows that the Status points at the literal itself.
  EXPECT_EQ(fixed.message().data(), kText);
  EXPECT_EQ(Status::Plain("EOF").message(), "EOF");
  // A text made at run time is shared by copies, which outlive the original.
  Status copy;
  const char* where = nullptr;
  {
    // Built from a temporary std::string, then copied out before its scope ends.
    const Status made(Code::kNotFound, std::string("no greeter on ") + "port 1");
    where = made.message().data();
    copy = made;
  }
  // The address is the same after the original is gone: copies share one heap text and keep it
  // alive.
  EXPECT_EQ(copy.message().data(), where);
  EXPECT_EQ(copy.ToString(), "rpc error: code = NotFound desc = no greeter on port 1");
  EXPECT_EQ(copy, Status(Code::kNotFound, "no greeter on port 1"));
  // Equality depends on more than the text.
  EXPECT_NE(copy, Status::Plain("no greeter on port 1"));
}

// Keeps `value` from being optimised away.
template <class T>
void Keep(const T& value) {
  // An empty asm that takes the address as input and clobbers memory, so the compiler must assume
  // the value is read.
  asm volatile("" : : "r"(&value) : "memory");
}

// Failures must be reportable when memory has run out.
TEST(Status, LiteralsAndCopiesAllocateNothing) {
  if (!FailingAllocatorAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  // Both run-time texts are made before counting starts, so the cases measure only copying, not
  // building.
  const Status made(Code::kNotFound, std::string("no greeter on ") + "port 1");
  const Status made_plain = Status::Plain(std::string("made at ") + "run time");
  const struct {
    const char* name;
    // Captureless lambdas convert to these pointers, and the statuses made above come in as
    // arguments.
    void (*step)(const Status& made, const Status& made_plain);
    bool allocates;
  } kCases[] = {
      {"success", [](const Status&, const Status&) { Keep(Status()); }, false},
      {"an RPC status with a literal",
       [](const Status&, const Status&) { Keep(Status(Code::kResourceExhausted, "grpc: out of memory")); }, false},
      {"a plain error with a literal", [](const Status&, const Status&) { Keep(Status::Plain("EOF")); }, false},
      {"a copy of a literal status",
       [](const Status&, const Status&) {
         const Status literal(Code::kResourceExhausted, "out of memory");
         Status copy = literal;
         Keep(copy);
       },
       false},
      {"a copy of a run-time text",
       [](const Status& made, const Status&) {
         Status copy = made;
         Keep(copy);
       },
       false},
      {"a copy of a run-time plain text",
       [](const Status&, const Status& made_plain) {
         Status copy = made_plain;
         Keep(copy);
       },
       false},
      {"a copy assigned over another run-time text",
       [](const Status& made, const Status& made_plain) {
         Status copy = made_plain;
         // Replacing one shared run-time text with another must allocate nothing either.
         copy = made;
         Keep(copy);
       },
       false},
      {"a move",
       [](const Status& made, const Status&) {
         Status copy = made;
         Status moved = std::move(copy);
         Keep(moved);
       },
       false},
      {"a Result made from a status", [](const Status& made, const Status&) { Keep(Result<int>(made)); }, false},
      {"the text and the code",
       [](const Status& made, const Status&) {
         Keep(made.message());
         Keep(made.code());
       },
       false},
      // The counter at work: a text made at run time is held on the heap.
      {"a run-time text", [](const Status&, const Status&) { Keep(Status(Code::kInternal, std::string(40, 'x'))); },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int allocations = 0;
    {
      CountAllocations count;
      c.step(made, made_plain);
      allocations = count.count();
    }
    // The one allocating case only needs some allocation; its exact count is left open.
    if (c.allocates) {
      EXPECT_GT(allocations, 0);
    } else {
      EXPECT_EQ(allocations, 0);
    }
  }
}

TEST(Result, HoldsAValueOrAFailure) {
  Result<int> good(7);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad(Status(Code::kInternal, "broken"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "broken");
  // A Result never holds success without a value.
  Result<int> odd{Status()};
  EXPECT_FALSE(odd.ok());
  EXPECT_EQ(odd.status().code(), Code::kInternal);
}

}  // namespace
}  // namespace vantrel
