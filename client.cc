// vantrel: greets the Greeter service on this machine once, over gRPC in clear
// text, and reports the answer on standard error. Exit status 0 after a
// greeting, 1 when the connection cannot be made or the call fails, 2 for a bad
// command line.
#include <chrono>
#include <memory>
#include <string>

#include "gen/helloworld.pb.h"
#include "gen/helloworld_grpc.pb.h"
#include "platform/base/cleanup.h"
#include "platform/base/format.h"
#include "platform/base/standard_descriptors.h"
#include "platform/context/context.h"
#include "platform/flag/flag.h"
#include "platform/grpc/grpc.h"
#include "platform/log/log.h"

using namespace vantrel;

int main(int argc, char** argv) {
  ReserveStandardDescriptors();
  const std::string* port = flag::String("port", "50051", "Port to listen on");
  flag::Parse(argc, argv);  // returns only after a good parse

  // The port text goes in unchanged: the connection judges it, not the entry.
  const std::string target = Format("localhost:%s", {*port});

  auto conn = grpc::Dial(context::Context::Background(), target, {grpc::WithInsecureCredentials()});
  if (!conn.ok()) log::Fatalf("did not connect: %v", {conn.status().ToString()});
  Cleanup close_conn([&conn] { (void)(*conn)->Close(); });

  const std::unique_ptr<gen::GreeterClient> c = gen::NewGreeterClient(conn->get());

  // The second starts now, after the connection object exists.
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), std::chrono::seconds(1));
  Cleanup cancel_ctx(cancel);

  gen::HelloRequest request;
  request.Name = "World";
  auto r = c->SayHello(ctx, &request);
  if (!r.ok()) log::Fatalf("could not greet: %v", {r.status().ToString()});
  log::Printf("Greeting: %s", {(*r)->Message});
  return 0;
}
