// The build step: descriptors from a serialized schema, method types resolved on
// first use, and the build records it refuses (status 2, before registering).
#include "platform/protobuf/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/protobuf/wire_builder.h"

namespace vantrel::protobuf {
namespace {

namespace wire = testing::wire;

struct Text {
  MessageState state;
  std::string Value;
};
constexpr Member kTextMembers[] = {
    {"state", MemberType::kMessageState, offsetof(Text, state), R"(protogen:"open.v1")"},
    {"Value", MemberType::kString, offsetof(Text, Value), R"(protobuf:"bytes,1,opt,name=value,proto3")"},
};
constexpr auto kTextFields = CompileFieldTable(kTextMembers);
constexpr RecordType kTextType = {"Text", kTextMembers, kTextFields.fields(), -1, -1};

struct Number {
  MessageState state;
  int32_t Value = 0;
};
constexpr Member kNumberMembers[] = {
    {"state", MemberType::kMessageState, offsetof(Number, state), R"(protogen:"open.v1")"},
    {"Value", MemberType::kInt32, offsetof(Number, Value), R"(protobuf:"varint,1,opt,name=value,proto3")"},
};
constexpr auto kNumberFields = CompileFieldTable(kNumberMembers);
constexpr RecordType kNumberType = {"Number", kNumberMembers, kNumberFields.fields(), -1, -1};

// DescriptorProto / FieldDescriptorProto / MethodDescriptorProto as wire trees.
std::string Field(std::string_view name, int number, int type, std::string_view type_name = "") {
  // Builds a FieldDescriptorProto: name (1), number (3), label 1, which descriptor.proto calls
  // optional (4), and type (5); a type name (6) is added only when given, so scalar fields carry
  // none.
  std::string f = wire::Message({wire::Len(1, name), wire::VarintField(3, static_cast<uint64_t>(number)),
                                 wire::VarintField(4, 1), wire::VarintField(5, static_cast<uint64_t>(type))});
  if (!type_name.empty()) f += wire::Len(6, type_name);
  return f;
}
// The message's name goes in field 1 and each field in field 2; the whole is wrapped as the file's
// message_type (4), so the result is appended straight into a file.
std::string MessageDecl(std::string_view name, std::initializer_list<std::string> fields) {
  std::string m = wire::Len(1, name);
  for (const auto& f : fields) m += wire::Len(2, f);
  return wire::Len(4, m);
}
// A file's service (6) with one method (2) whose name, input type and output type are fields 1, 2
// and 3; the types are fully qualified names with a leading dot.
std::string Service(std::string_view name, std::string_view method, std::string_view in, std::string_view out) {
  return wire::Len(6, wire::Len(1, name) + wire::Len(2, wire::Message({wire::Len(1, method), wire::Len(2, in),
                                                                        wire::Len(3, out)})));
}

// descriptor.proto's TYPE_STRING and TYPE_INT32 values.
constexpr int kString = 9, kInt32 = 5;

// A schema file "echo.proto" with messages Ping (text) and Pong (int32) and a
// service Echo whose method Call takes Ping and answers Pong.
struct EchoFile {
  // File fields: name (1), package (2), then the two messages, the service and syntax (12); the
  // test below that omits field 12 sees "proto2".
  std::string raw = wire::Message({wire::Len(1, "echo.proto"), wire::Len(2, "test.echo"),
                                   MessageDecl("Ping", {Field("value", 1, kString)}),
                                   MessageDecl("Pong", {Field("value", 1, kInt32)}),
                                   Service("Echo", "Call", ".test.echo.Ping", ".test.echo.Pong"),
                                   wire::Len(12, "proto3")});
  // Positions match the messages: Ping is held in a Text, Pong in a Number; "record type of
  // another shape" swaps entry 0 to break this.
  std::vector<const RecordType*> types = {&kTextType, &kNumberType};
  // Entries 0 and 1 are the type-list positions of Call's input (Ping, 0) and output (Pong, 1);
  // the remaining five are sub-list starts, so cutting the list to four or changing the third
  // entry is refused.
  std::vector<int32_t> deps = {0, 1, 1, 0, 0, 0, 0};
  // Filled by BuildFile, one per message in declaration order; the first test checks each one's
  // record type, descriptor and registration.
  MessageType message_types[2];
  // Registries hold what the build step makes, which is never released; they
  // are kept for the run like the global ones, so nothing they hold leaks.
  FileRegistry& files = Keep(new FileRegistry);
  TypeRegistry& registered = Keep(new TypeRegistry);

  // The static vector is allocated once and never freed, so every registry pushed into it stays
  // reachable until the process ends.
  template <class T>
  static T& Keep(T* registry) {
    static auto* kept = new std::vector<const void*>;
    kept->push_back(registry);
    return *registry;
  }

  // The record views `raw`, `types`, `deps` and `message_types` rather than owning them, so the
  // EchoFile must outlive it; a change made to `e` after this call, such as emptying a type entry,
  // is seen through the record.
  DescriptorBuildRecord Record() {
    DescriptorBuildRecord r;
    r.package_path = "vantrel/tests/echo";
    r.raw_descriptor = raw;
    r.num_messages = 2;
    r.num_services = 1;
    r.types = types;
    r.dependency_indexes = deps;
    r.message_types = message_types;
    r.file_registry = &files;
    r.type_registry = &registered;
    return r;
  }
};

TEST(BuildFile, BuildsRegistersAndFills) {
  EchoFile e;
  const FileDescriptor* f = BuildFile(e.Record());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->path(), "echo.proto");
  EXPECT_EQ(f->package(), "test.echo");
  EXPECT_EQ(f->package_path(), "vantrel/tests/echo");
  ASSERT_EQ(f->messages().size(), 2u);
  EXPECT_EQ(f->messages()[1].full_name(), "test.echo.Pong");
  EXPECT_EQ(f->messages()[1].fields()[0].type(), FieldType::kInt32);
  EXPECT_EQ(f->messages()[1].fields()[0].full_name(), "test.echo.Pong.value");

  EXPECT_EQ(e.files.FindFileByPath("echo.proto"), f);
  // Both the package and its parent are registered, each as a package descriptor.
  for (const char* package : {"test.echo", "test"}) {
    SCOPED_TRACE(package);
    const Descriptor* d = e.files.FindDescriptorByName(package);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind(), DescriptorKind::kPackage);
  }
  EXPECT_EQ(e.files.FindDescriptorByName("test.echo.Echo"), &f->services()[0]);
  // Only top-level names are registered: a field's full name finds nothing, though the service's
  // does.
  EXPECT_EQ(e.files.FindDescriptorByName("test.echo.Ping.value"), nullptr);  // top level only

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.message_types[i].record_type(), e.types[i]);
    EXPECT_EQ(e.message_types[i].descriptor(), &f->messages()[i]);
    EXPECT_EQ(e.registered.FindMessageByName(f->messages()[i].full_name()), &e.message_types[i]);
  }

  // The build step keeps its own copies: the caller's lists may go.
  e.types.clear();
  e.types.shrink_to_fit();
  e.deps.assign(7, 99);
  const MethodDescriptor& call = f->services()[0].methods()[0];
  EXPECT_EQ(call.input(), &f->messages()[0]);
  EXPECT_EQ(call.output(), &f->messages()[1]);
}

TEST(BuildFile, ResolvesAnotherFilesTypeByItsName) {
  EchoFile e;
  BuildFile(e.Record());

  // "call.proto" uses test.echo.Pong (type-list position 1, beyond its own one message).
  std::string raw = wire::Message({wire::Len(1, "call.proto"), wire::Len(2, "test.call"),
                                   wire::Len(3, "echo.proto"), MessageDecl("Ask", {Field("value", 1, kString)}),
                                   Service("Caller", "Ask", ".test.call.Ask", ".test.echo.Pong")});
  // Pong sits at position 1 of this list although the file declares only one message; the second
  // dependency index points there, and the name is found through the registries shared with
  // echo.proto.
  const RecordType* types[] = {&kTextType, &kNumberType};
  const int32_t deps[] = {0, 1, 1, 0, 0, 0, 0};
  MessageType mt[1];
  // No package_path is set here, unlike in EchoFile's record.
  DescriptorBuildRecord r;
  r.raw_descriptor = raw;
  r.num_messages = 1;
  r.num_services = 1;
  r.types = types;
  r.dependency_indexes = deps;
  r.message_types = mt;
  r.file_registry = &e.files;
  r.type_registry = &e.registered;
  const FileDescriptor* f = BuildFile(r);
  EXPECT_EQ(f->syntax(), "proto2");  // none given
  ASSERT_EQ(f->dependencies().size(), 1u);
  EXPECT_EQ(f->dependencies()[0], "echo.proto");
  const MethodDescriptor& ask = f->services()[0].methods()[0];
  EXPECT_EQ(ask.input(), &f->messages()[0]);
  ASSERT_NE(ask.output(), nullptr);
  EXPECT_EQ(ask.output()->full_name(), "test.echo.Pong");
}

TEST(BuildFileDeathTest, RefusesRecordsItCannotAccept) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary,
  // so one case's exit cannot affect the next.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    void (*change)(EchoFile&, DescriptorBuildRecord&);
    const char* report;
  } kCases[] = {
      {"message count", [](EchoFile&, DescriptorBuildRecord& r) { r.num_messages = 3; },
       "the build record gives 3 messages, the descriptor declares 2"},
      {"service count", [](EchoFile&, DescriptorBuildRecord& r) { r.num_services = 0; },
       "the build record gives 0 services, the descriptor declares 1"},
      {"enum count", [](EchoFile&, DescriptorBuildRecord& r) { r.num_enums = 1; },
       "the build record gives 1 enums, the descriptor declares 0"},
      {"short type list", [](EchoFile& e, DescriptorBuildRecord& r) { r.types = std::span(e.types).first(1); },
       "the type list has 1 entries, fewer than the file's 2 enums and messages"},
      {"empty type entry", [](EchoFile& e, DescriptorBuildRecord&) { e.types[1] = nullptr; },
       "type list entry 1 is empty"},
      {"message-type records", [](EchoFile& e, DescriptorBuildRecord& r) { r.message_types = std::span(e.message_types).first(1); },
       "the build record has 1 message-type records for 2 messages"},
      {"record type of another shape", [](EchoFile& e, DescriptorBuildRecord&) { e.types[0] = &kNumberType; },
       "record type Number does not hold field 1 of test.echo.Ping as declared"},
      {"dependency list too short", [](EchoFile& e, DescriptorBuildRecord& r) { r.dependency_indexes = std::span(e.deps).first(4); },
       "the dependency index list is shorter than its five sub-list starts"},
      {"dependency sub-list length", [](EchoFile& e, DescriptorBuildRecord&) { e.deps = {0, 1, 0, 0, 0, 0, 0}; },
       "dependency index sub-list 3 has the wrong length"},
      {"dependency out of the type list", [](EchoFile& e, DescriptorBuildRecord&) { e.deps[0] = 2; },
       "the dependency index of test.echo.Echo.Call is out of the type list"},
      {"dependency naming another message", [](EchoFile& e, DescriptorBuildRecord&) { e.deps[0] = 1; },
       "the dependency index of test.echo.Echo.Call does not name test.echo.Ping"},
      {"malformed descriptor", [](EchoFile& e, DescriptorBuildRecord& r) { r.raw_descriptor = std::string_view(e.raw).substr(0, 40); },
       "the serialized descriptor is malformed"},
      {"descriptor field of the wrong wire type", [](EchoFile& e, DescriptorBuildRecord& r) {
         // A varint where the file name, a length-delimited field 1, is expected.
         e.raw = wire::VarintField(1, 5);
         r.raw_descriptor = e.raw;
       }, "a name in the descriptor is not valid text"},
      {"enum declared", [](EchoFile& e, DescriptorBuildRecord& r) {
         // num_enums is raised to match the appended enum so that the counts agree and only the
         // enum itself is refused.
         e.raw += wire::Len(5, wire::Len(1, "Mood"));
         r.raw_descriptor = e.raw;
         r.num_enums = 1;
       }, "enums are not offered by this runtime"},
      {"nested message", [](EchoFile& e, DescriptorBuildRecord& r) {
         // Message A holds B as a nested type (field 3); the counts and message-type records are
         // cut to one message and no services so nesting is the only fault.
         e.raw = wire::Message({wire::Len(1, "n.proto"), wire::Len(4, wire::Len(1, "A") + wire::Len(3, wire::Len(1, "B")))});
         r.raw_descriptor = e.raw;
         r.num_messages = 1;
         r.num_services = 0;
         r.message_types = std::span(e.message_types).first(1);
       }, "nested declarations are not offered by this runtime"},
      {"invalid package", [](EchoFile& e, DescriptorBuildRecord& r) {
         // The empty component between the two dots makes the name invalid.
         e.raw = wire::Message({wire::Len(1, "p.proto"), wire::Len(2, "a..b")});
         r.raw_descriptor = e.raw;
       }, "invalid package name \"a..b\""},
      {"field number 0", [](EchoFile& e, DescriptorBuildRecord& r) {
         e.raw = wire::Message({wire::Len(1, "z.proto"), MessageDecl("Z", {Field("v", 0, kString)})});
         r.raw_descriptor = e.raw;
         r.num_messages = 1;
         r.num_services = 0;
         r.message_types = std::span(e.message_types).first(1);
       }, "field Z.v has an invalid number"},
      {"unnamed file", [](EchoFile& e, DescriptorBuildRecord& r) {
         e.raw = wire::Len(2, "pkg");
         r.raw_descriptor = e.raw;
       }, "the descriptor names no file"},
  };
  // Each case starts from a fresh EchoFile and record, so changes never carry over; BuildFile must
  // exit with status 2 and print the case's report.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EchoFile e;
    DescriptorBuildRecord r = e.Record();
    c.change(e, r);
    EXPECT_EXIT(BuildFile(r), ::testing::ExitedWithCode(2), ::testing::HasSubstr(c.report));
  }
}

// Any refusal starts with this prefix; here the message count of 1 against the declared 2 triggers
// one.
TEST(BuildFileDeathTest, ReportNamesTheFileAndThePackagePath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EchoFile e;
  DescriptorBuildRecord r = e.Record();
  r.num_messages = 1;
  EXPECT_EXIT(BuildFile(r), ::testing::ExitedWithCode(2),
              ::testing::StartsWith("FATAL: proto: cannot build file \"echo.proto\" (from \"vantrel/tests/echo\"): "));
}

}  // namespace
}  // namespace vantrel::protobuf
