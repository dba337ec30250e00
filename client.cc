// vantrel: greets the Greeter service on this machine once, over gRPC in clear
// text, and reports the answer on standard error. Exit status 0 after a
// greeting, 1 when the connection cannot be made or the call fails, 2 for a bad
// command line (and for memory running out before the options are read).
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "gen/helloworld.pb.h"
#include "gen/helloworld_grpc.pb.h"
#include "platform/base/cleanup.h"
#include "platform/base/format.h"
#include "platform/base/out_of_memory_exit.h"
#include "platform/base/standard_descriptors.h"
#include "platform/base/status.h"
#include "platform/context/context.h"
#include "platform/flag/flag.h"
#include "platform/grpc/grpc.h"
#include "platform/log/log.h"

using namespace vantrel;

namespace {

// The start-up: every initialiser before main (the schema registration of
// gen/helloworld.pb.cc, the runtime's registries) and the option set's
// declaration and parse, with its help and error texts. Nothing there can
// report a failure as a value, and the logger is not in use yet, so memory
// running out ends the run with this fixed line and status 2. Priority 101 is
// the first one left to programs: the guard is armed before any initialiser of
// default priority, in this file or in any library linked in.
// Users and scripts match this line exactly.
[[gnu::init_priority(101)]] OutOfMemoryExit g_start_up("vantrel: out of memory at start-up\n", 2);

// Writes the stamped line "LEAD: " and the text of `status` ("%v"), then ends
// the run with status 1. When memory is too short for that text, the line is
// written from fixed text and the description as it stands, which needs none:
// a ResourceExhausted status (the usual one then) keeps its description, any
// other is reported as memory running out.
[[noreturn]] void Fail(std::string_view lead, const Status& status) {
  std::string text;
  try {
    text = status.ToString();
  } catch (const std::bad_alloc&) {
    const bool exhausted = status.is_rpc() && status.code() == Code::kResourceExhausted;
    log::Fatalf("%s: rpc error: code = ResourceExhausted desc = %s",
                {lead, exhausted ? status.message() : std::string_view("out of memory")});
  }
  log::Fatalf("%s: %v", {lead, text});
}

// What `make` gives; when memory runs out while it works, the run ends with
// Fail(lead) and ResourceExhausted `doing`. For the steps whose interfaces
// have no failure to report but memory (the target's text, the stub, the
// deadline's context): like any value type they throw std::bad_alloc, and this
// catch is where that becomes an error value.
template <class Make>
auto OrFail(std::string_view lead, StaticText doing, Make make) -> decltype(make()) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    Fail(lead, Status(Code::kResourceExhausted, doing));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ReserveStandardDescriptors();
  const std::string* port = flag::String("port", "50051", "Port to listen on");
  flag::Parse(argc, argv);  // returns only after a good parse
  // The log line's stamp takes its memory now, while a failure still ends the
  // start-up, rather than with a zone silently taken as UTC.
  if (!log::LoadTimeZone()) g_start_up.Exit();
  // From here on a failed allocation throws std::bad_alloc, and each step
  // reports it as a value.
  g_start_up.End();

  // The port text goes in unchanged: the connection judges it, not the entry.
  const std::string target = OrFail("did not connect", "out of memory while forming the target",
                                    [port] { return Format("localhost:%s", {*port}); });

  auto conn = grpc::Dial(context::Context::Background(), target, {grpc::WithInsecureCredentials()});
  if (!conn.ok()) Fail("did not connect", conn.status());
  Cleanup close_conn([&conn] { (void)(*conn)->Close(); });

  const std::unique_ptr<gen::GreeterClient> c =
      OrFail("could not greet", "out of memory while creating the client stub",
             [&conn] { return gen::NewGreeterClient(conn->get()); });

  // The second starts now, after the connection object exists.
  auto [ctx, cancel] = OrFail("could not greet", "out of memory while setting the deadline", [] {
    return context::WithTimeout(context::Context::Background(), std::chrono::seconds(1));
  });
  Cleanup cancel_ctx(std::move(cancel));

  gen::HelloRequest request;
  request.Name = "World";  // kept inside the string itself: no allocation
  auto r = c->SayHello(ctx, &request);
  if (!r.ok()) Fail("could not greet", r.status());
  log::Printf("Greeting: %s", {(*r)->Message});
  return 0;
}
