#include "gen/helloworld_grpc.pb.h"

#include <vector>

namespace vantrel::gen {
namespace {

class greeterClient final : public GreeterClient {
 public:
  explicit greeterClient(grpc::ClientConnInterface* cc) : cc(cc) {}

  Result<std::unique_ptr<HelloReply>> SayHello(const context::Context& ctx, HelloRequest* in,
                                               grpc::CallOptions opts) override;

 private:
  grpc::ClientConnInterface* const cc;
};

Result<std::unique_ptr<HelloReply>> greeterClient::SayHello(const context::Context& ctx, HelloRequest* in,
                                                            grpc::CallOptions opts) {
  // The marker carries no data, so one shared instance serves every call.
  static const grpc::EmptyCallOption marker;
  try {
    // A fresh list: the caller's is only read, never extended in place.
    std::vector<const grpc::CallOption*> cOpts;
    cOpts.reserve(opts.size() + 1);
    cOpts.push_back(&marker);
    cOpts.insert(cOpts.end(), opts.begin(), opts.end());

    auto out = std::make_unique<HelloReply>();
    Status err = cc->Invoke(ctx, Greeter_SayHello_FullMethodName, protobuf::MessageRef(in),
                            protobuf::MessageRef(out.get()), cOpts);
    if (!err.ok()) return err;
    return out;
  } catch (...) {
    // Only a failed allocation throws here (the list, the reply record).
    return Status(Code::kResourceExhausted, "grpc: out of memory while making the call");
  }
}

}  // namespace

std::unique_ptr<GreeterClient> NewGreeterClient(grpc::ClientConnInterface* cc) {
  return std::make_unique<greeterClient>(cc);
}

}  // namespace vantrel::gen
