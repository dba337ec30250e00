// A program that registers, before the bindings' start-up, a schema clashing
// with "helloworld.proto" as HELLOWORLD_PB_CLASH says:
//   path     another file under the path "helloworld.proto"
//   package  a message whose full name is the package name "helloworld"
//   name     a service "helloworld.Greeter" in another file
//   type     a message type "helloworld.HelloRequest" in the type registry only
//   several  "helloworld.proto" again, declaring helloworld.HelloReply: three clashes
//   (unset)  nothing
// main then reports on standard output that it ran and who holds the clashing keys.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gen/helloworld.pb.h"
#include "platform/protobuf/builder.h"
#include "platform/protobuf/registry.h"
#include "tests/protobuf/wire_builder.h"

namespace {

namespace protobuf = vantrel::protobuf;
namespace wire = vantrel::testing::wire;

struct Empty {
  protobuf::MessageState state;
};
constexpr protobuf::Member kEmptyMembers[] = {
    {"state", protobuf::MemberType::kMessageState, 0, R"(protogen:"open.v1")"},
};
constexpr auto kEmptyFields = protobuf::CompileFieldTable(kEmptyMembers);
constexpr protobuf::RecordType kEmptyType = {"Empty", kEmptyMembers, kEmptyFields.fields(), -1, -1};
constexpr const protobuf::RecordType* kTypes[] = {&kEmptyType};
constexpr int32_t kNoDependencies[] = {0, 0, 0, 0, 0};
protobuf::MessageType clash_types[1];
// What the runtime keeps referring to for the rest of the run.
const std::string* clash_descriptor = nullptr;
const protobuf::FileRegistry* private_files = nullptr;

void Register(std::string_view path, std::string_view package, std::string_view message, std::string_view service,
              protobuf::FileRegistry* files) {
  std::string file = wire::Len(1, path) + wire::Len(2, package);
  if (!message.empty()) file += wire::Len(4, wire::Len(1, message));
  if (!service.empty()) file += wire::Len(6, wire::Len(1, service));
  file += wire::Len(12, "proto3");
  protobuf::DescriptorBuildRecord r;
  r.package_path = "vantrel/tests/clash";
  clash_descriptor = new std::string(file);
  r.raw_descriptor = *clash_descriptor;
  r.num_messages = message.empty() ? 0 : 1;
  r.num_services = service.empty() ? 0 : 1;
  r.types = kTypes;
  r.dependency_indexes = kNoDependencies;
  r.message_types = std::span(clash_types, static_cast<size_t>(r.num_messages));
  r.file_registry = files;
  protobuf::BuildFile(r);
}

// Runs before every default-priority initialiser, the bindings' start-up included.
__attribute__((constructor(101))) void RegisterClash() {
  const char* env = std::getenv("HELLOWORLD_PB_CLASH");
  const std::string_view clash = env == nullptr ? "" : env;
  if (clash == "path") Register("helloworld.proto", "clash", "Empty", "", nullptr);
  if (clash == "package") Register("clash_package.proto", "", "helloworld", "", nullptr);
  if (clash == "name") Register("clash_name.proto", "helloworld", "", "Greeter", nullptr);
  if (clash == "type") {
    auto* files = new protobuf::FileRegistry;
    private_files = files;
    Register("clash_type.proto", "helloworld", "HelloRequest", "", files);
  }
  if (clash == "several") Register("helloworld.proto", "helloworld", "HelloReply", "", nullptr);
}

std::string_view Holder(const protobuf::Descriptor* d) {
  if (d == nullptr) return "none";
  if (d->file() == nullptr) return "package";
  return d->file()->package_path();
}

}  // namespace

int main() {
  const protobuf::FileRegistry& files = protobuf::GlobalFiles();
  const protobuf::MessageType* request = protobuf::GlobalTypes().FindMessageByName("helloworld.HelloRequest");
  std::printf("main ran; File_helloworld_proto %s\n", vantrel::gen::File_helloworld_proto ? "set" : "null");
  std::printf("helloworld.proto: %s\n", std::string(Holder(files.FindFileByPath("helloworld.proto"))).c_str());
  for (const char* name : {"helloworld", "helloworld.Greeter", "helloworld.HelloReply"}) {
    std::printf("%s: %s\n", name, std::string(Holder(files.FindDescriptorByName(name))).c_str());
  }
  std::printf("type helloworld.HelloRequest: %s\n",
              request == &vantrel::gen::file_helloworld_proto_msgTypes[0] ? "vantrel/gen" : "other");
  return 0;
}
