// Writes the bindings' serialized schema to standard output, for readers
// outside the program (protoc, python3-protobuf, gzip):
//   helloworld_pb_dump raw    the raw descriptor
//   helloworld_pb_dump gzip   the compressed descriptor of Descriptor()
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "gen/helloworld.pb.h"

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  std::string_view bytes;
  if (what == "raw") {
    bytes = vantrel::gen::file_helloworld_proto_rawDesc;
  } else {
    std::fputs("usage: helloworld_pb_dump raw\n", stderr);
    return 2;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return 1;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}
