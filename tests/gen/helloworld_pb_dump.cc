// Writes the bindings' outputs to standard output for readers outside the
// program (protoc, python3-protobuf, gzip):
//   helloworld_pb_dump raw            the raw schema descriptor
//   helloworld_pb_dump gzip           the compressed schema that Descriptor gives
//   helloworld_pb_dump gzip-stdin     standard input wrapped by the runtime's gzip rule
//   helloworld_pb_dump string-request String of a HelloRequest whose Name is standard input
//   helloworld_pb_dump string-reply   String of a HelloReply decoded from standard input
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "gen/helloworld.pb.h"
#include "platform/base/write_all.h"
#include "platform/protobuf/codec.h"
#include "platform/protobuf/gzip.h"

namespace {

std::string ReadAll() {
  std::string in;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  return in;
}

// Standard output, whole; the exit status 1 when it fails.
int WriteOut(std::string_view bytes) { return vantrel::WriteAll(STDOUT_FILENO, bytes) ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "raw") return WriteOut(gen::file_helloworld_proto_rawDesc);
  if (what == "gzip") return WriteOut(gen::Descriptor(static_cast<const gen::HelloRequest*>(nullptr)).first);
  if (what == "gzip-stdin") return WriteOut(protobuf::GzipStored(ReadAll()));
  if (what == "string-request") {
    gen::HelloRequest req{};
    req.Name = ReadAll();
    return WriteOut(gen::String(&req));
  }
  if (what == "string-reply") {
    gen::HelloReply rep{};
    const Status s = protobuf::Unmarshal(ReadAll(), protobuf::MessageRef(&rep));
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.ToString().c_str());
      return 1;
    }
    return WriteOut(gen::String(&rep));
  }
  std::fputs("usage: helloworld_pb_dump raw|gzip|gzip-stdin|string-request|string-reply\n", stderr);
  return 2;
}
