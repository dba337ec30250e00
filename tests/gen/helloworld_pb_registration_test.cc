// The schema's start-up registration: what the registries and the bindings hold
// once start-up has run, before any test code.
#include <gtest/gtest.h>

#include "gen/helloworld.pb.h"
#include "platform/protobuf/registry.h"

namespace vantrel::gen {
namespace {

using protobuf::DescriptorKind;
using protobuf::GlobalFiles;
using protobuf::GlobalTypes;

TEST(Registration, FileAndNamesAreInTheGlobalFileRegistry) {
  // The file pointer is set by start-up registration before any test runs. The checks below
  // dereference it, so a null must stop the test here.
  ASSERT_NE(File_helloworld_proto, nullptr);
  EXPECT_EQ(GlobalFiles().FindFileByPath("helloworld.proto"), File_helloworld_proto);
  EXPECT_EQ(File_helloworld_proto->path(), "helloworld.proto");
  EXPECT_EQ(File_helloworld_proto->package(), "helloworld");
  EXPECT_EQ(File_helloworld_proto->syntax(), "proto3");
  EXPECT_EQ(File_helloworld_proto->package_path(), "vantrel/gen");
  // Comparing data pointers, not contents, requires the registered file to refer to the very array
  // the generated code holds.
  EXPECT_EQ(File_helloworld_proto->raw_descriptor().data(), file_helloworld_proto_rawDesc.data());

  // Each expected name is looked up in the global file registry and must come back with this kind
  // and the same full name.
  const struct {
    const char* name;
    DescriptorKind kind;
  } kNames[] = {
      {"helloworld", DescriptorKind::kPackage},
      {"helloworld.HelloRequest", DescriptorKind::kMessage},
      {"helloworld.HelloReply", DescriptorKind::kMessage},
      {"helloworld.Greeter", DescriptorKind::kService},
  };
  for (const auto& n : kNames) {
    SCOPED_TRACE(n.name);
    const protobuf::Descriptor* d = GlobalFiles().FindDescriptorByName(n.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind(), n.kind);
    EXPECT_EQ(d->full_name(), n.name);
    // The package entry is checked only by name and kind; messages and the service must also point
    // back at this file.
    if (n.kind != DescriptorKind::kPackage) {
      EXPECT_EQ(d->file(), File_helloworld_proto);
    }
  }
  // Exactly one registered file declares the helloworld package.
  EXPECT_EQ(GlobalFiles().NumFilesByPackage("helloworld"), 1u);
}

TEST(Registration, MessageTypesAreFilledAndRegistered) {
  // The two message types are in declaration order: index 0 is HelloRequest and index 1 is
  // HelloReply, the same order as the file's messages() list.
  ASSERT_EQ(file_helloworld_proto_msgTypes.size(), 2u);
  const struct {
    const char* full_name;
    size_t index;
    const protobuf::RecordType* record_type;
    const char* field;
    const char* json;
  } kTypes[] = {
      {"helloworld.HelloRequest", 0, &kHelloRequestType, "name", "name"},
      {"helloworld.HelloReply", 1, &kHelloReplyType, "message", "message"},
  };
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.full_name);
    const protobuf::MessageType& mt = file_helloworld_proto_msgTypes[t.index];
    // The type registry must return the element of the generated array itself, not an equal copy.
    EXPECT_EQ(GlobalTypes().FindMessageByName(t.full_name), &mt);
    EXPECT_EQ(mt.record_type(), t.record_type);
    ASSERT_NE(mt.descriptor(), nullptr);
    // A message type's descriptor is the entry at the same index in the file's messages, so both
    // lists must keep one order.
    EXPECT_EQ(mt.descriptor(), &File_helloworld_proto->messages()[t.index]);
    EXPECT_EQ(mt.descriptor()->full_name(), t.full_name);
    EXPECT_EQ(mt.descriptor()->index(), static_cast<int>(t.index));
    ASSERT_EQ(mt.descriptor()->fields().size(), 1u);
    const protobuf::FieldDescriptor& f = mt.descriptor()->fields()[0];
    EXPECT_EQ(f.name(), t.field);
    EXPECT_EQ(f.number(), 1);
    EXPECT_EQ(f.type(), protobuf::FieldType::kString);
    // Each message has a single string field numbered 1 with the optional label, and its JSON name
    // equals the field name.
    EXPECT_EQ(f.label(), protobuf::FieldLabel::kOptional);
    EXPECT_EQ(f.json_name(), t.json);
  }
}

TEST(Registration, MethodTypesResolveAfterTheListsAreEmptied) {
  // After registration the linking lists are emptied. Requiring a null data pointer as well
  // demands that their storage be released, not only cleared.
  EXPECT_TRUE(file_helloworld_proto_goTypes.empty());
  EXPECT_EQ(file_helloworld_proto_goTypes.data(), nullptr);
  EXPECT_TRUE(file_helloworld_proto_depIdxs.empty());
  EXPECT_EQ(file_helloworld_proto_depIdxs.data(), nullptr);

  ASSERT_EQ(File_helloworld_proto->services().size(), 1u);
  const protobuf::ServiceDescriptor& greeter = File_helloworld_proto->services()[0];
  EXPECT_EQ(greeter.full_name(), "helloworld.Greeter");
  const protobuf::MethodDescriptor* say_hello = greeter.FindMethodByName("SayHello");
  ASSERT_NE(say_hello, nullptr);
  EXPECT_EQ(say_hello->full_name(), "helloworld.Greeter.SayHello");
  // The method's input and output resolve to the file's messages 0 and 1, the same descriptors the
  // message types point at, although the linking lists are gone.
  EXPECT_EQ(say_hello->input(), &File_helloworld_proto->messages()[0]);
  EXPECT_EQ(say_hello->output(), &File_helloworld_proto->messages()[1]);
  EXPECT_FALSE(say_hello->client_streaming());
  EXPECT_FALSE(say_hello->server_streaming());
}

TEST(Registration, ASecondRegistrationChangesNothing) {
  const protobuf::FileDescriptor* before = File_helloworld_proto;
  const size_t files = GlobalFiles().NumFiles();
  const size_t types = GlobalTypes().NumMessages();
  // A second registration must be a no-op: the same file pointer, the same registry counts, the
  // lists still empty and two message types.
  file_helloworld_proto_init();
  EXPECT_EQ(File_helloworld_proto, before);
  EXPECT_EQ(GlobalFiles().NumFiles(), files);
  EXPECT_EQ(GlobalTypes().NumMessages(), types);
  EXPECT_EQ(GlobalFiles().FindFileByPath("helloworld.proto"), before);
  EXPECT_TRUE(file_helloworld_proto_goTypes.empty());
  EXPECT_TRUE(file_helloworld_proto_depIdxs.empty());
  EXPECT_EQ(file_helloworld_proto_msgTypes.size(), 2u);
}

TEST(RawDescriptor, HoldsTheSchemaInItsStatedLayout) {
  const std::string_view raw = file_helloworld_proto_rawDesc;
  // The serialized descriptor is 230 bytes. The checks below cover offsets 179 to the end without
  // gaps: 179 + 2 = 181, 181 + 4 = 185, 185 + 37 = 222, and the last 8 bytes end at 230.
  ASSERT_EQ(raw.size(), 230u);
  // Spot checks of the offsets other code relies on; the full comparison is
  // against protoc in helloworld_pb_descriptor_test.py.
  EXPECT_EQ(raw.substr(0, 2), "\x0a\x10");
  // An explicit length is needed because the expected bytes include a zero byte, which would end a
  // C string early.
  EXPECT_EQ(raw.substr(179, 2), std::string_view("\x22\x00", 2));
  EXPECT_EQ(raw.substr(181, 4), "\x42\x27\x5a\x25");
  // These 37 readable bytes begin with the package_path value checked in the first test.
  EXPECT_EQ(raw.substr(185, 37), "vantrel/gen;helloworld_greeter_schema");
  EXPECT_EQ(raw.substr(222), "\x62\x06proto3");
}

}  // namespace
}  // namespace vantrel::gen
