// Client stub of the service helloworld.Greeter.
#ifndef VANTREL_GEN_HELLOWORLD_GRPC_PB_H_
#define VANTREL_GEN_HELLOWORLD_GRPC_PB_H_

#include <memory>

#include "gen/helloworld.pb.h"
#include "platform/base/result.h"
#include "platform/context/context.h"
#include "platform/grpc/grpc.h"

namespace vantrel::gen {

// The full method path of SayHello, as the schema declares it.
inline constexpr char Greeter_SayHello_FullMethodName[] = "/helloworld.Greeter/SayHello";

// The client API of the Greeter service.
class GreeterClient {
 public:
  virtual ~GreeterClient() = default;

  // Sends `in` as one unary call and blocks until the call ends. Gives a new
  // reply that the caller owns, or the call's error exactly as the connection
  // returned it; ResourceExhausted "grpc: out of memory while making the call"
  // when memory runs out before the call is handed over. `opts` is only read;
  // the stub puts its own marker option first.
  virtual Result<std::unique_ptr<HelloReply>> SayHello(const context::Context& ctx, HelloRequest* in,
                                                       grpc::CallOptions opts = {}) = 0;
};

// A GreeterClient over `cc`, which it uses but does not own: the caller keeps
// it open while calls are made and closes it afterwards. Never waits, and fails
// only for want of memory: then, as std::make_unique does, it throws
// std::bad_alloc.
std::unique_ptr<GreeterClient> NewGreeterClient(grpc::ClientConnInterface* cc);

}  // namespace vantrel::gen

#endif  // VANTREL_GEN_HELLOWORLD_GRPC_PB_H_
