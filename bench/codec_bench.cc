// Micro-benchmarks of the wire codec: a greeting record encoded, a reply and a
// status record decoded, at the sizes a greeting has and at larger ones, so
// that a regression in the codec shows without a server.
#include <benchmark/benchmark.h>

#include <string>

#include "gen/helloworld.pb.h"
#include "platform/protobuf/codec.h"
#include "platform/protobuf/status_record.h"
#include "tests/protobuf/wire_builder.h"

namespace vantrel {
namespace {

namespace wire = testing::wire;

// The request's name: "World" as the program sends it, then longer texts.
void BM_EncodeHelloRequest(benchmark::State& state) {
  gen::HelloRequest request;
  request.Name = state.range(0) == 5 ? "World" : std::string(static_cast<size_t>(state.range(0)), 'w');
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!protobuf::MarshalAppend(out, protobuf::MessageRef(&request)).ok()) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeHelloRequest)->Arg(5)->Arg(1 << 10)->Arg(1 << 16);

// A reply as a server sends it, with one field the schema does not know, which
// decoding keeps.
void BM_DecodeHelloReply(benchmark::State& state) {
  const std::string message = state.range(0) == 11 ? "Hello World" : std::string(static_cast<size_t>(state.range(0)), 'h');
  const std::string in = wire::Message({wire::Len(1, message), wire::VarintField(7, 42)});
  gen::HelloReply reply;
  for (auto _ : state) {
    if (!protobuf::Unmarshal(in, protobuf::MessageRef(&reply)).ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(reply.Message.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DecodeHelloReply)->Arg(11)->Arg(1 << 10)->Arg(1 << 16);

// The record of "grpc-status-details-bin": a code, a message and two details.
void BM_DecodeStatusRecord(benchmark::State& state) {
  const std::string in = wire::Message({
      wire::VarintField(1, 5),
      wire::Len(2, "no greeter by that name"),
      wire::Len(3, wire::Message({wire::Len(1, "type.googleapis.com/google.rpc.ErrorInfo"),
                                  wire::Len(2, wire::Message({wire::Len(1, "NAME_UNKNOWN")}))})),
      wire::Len(3, wire::Message({wire::Len(1, "type.googleapis.com/google.rpc.RetryInfo"),
                                  wire::Len(2, wire::Message({wire::Len(1, wire::VarintField(1, 3))}))})),
  });
  for (auto _ : state) {
    protobuf::StatusRecord record;
    if (!protobuf::DecodeStatusRecord(in, record).ok() || record.Details.size() != 2) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(record.Code);
  }
}
BENCHMARK(BM_DecodeStatusRecord);

}  // namespace
}  // namespace vantrel
