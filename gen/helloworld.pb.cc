#include "gen/helloworld.pb.h"

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "platform/base/no_destructor.h"
#include "platform/protobuf/builder.h"
#include "platform/protobuf/gzip.h"
#include "platform/protobuf/text_format.h"

namespace vantrel::gen {

using namespace std::string_view_literals;

// The runtime takes a record's address as its state's address (offset 0) and
// reaches members by offset, which needs standard layout.
static_assert(offsetof(HelloRequest, state) == 0 && std::is_standard_layout_v<HelloRequest>);
static_assert(offsetof(HelloReply, state) == 0 && std::is_standard_layout_v<HelloReply>);

namespace {

using protobuf::Member;
using protobuf::MemberType;

// The member annotations, as the runtime reads them.
constexpr Member kHelloRequestMembers[] = {
    {"state", MemberType::kMessageState, offsetof(HelloRequest, state), R"(protogen:"open.v1")"},
    {"Name", MemberType::kString, offsetof(HelloRequest, Name),
     R"(protobuf:"bytes,1,opt,name=name,proto3" json:"name,omitempty")"},
    {"unknownFields", MemberType::kBytes, offsetof(HelloRequest, unknownFields), ""},
    {"sizeCache", MemberType::kInt32, offsetof(HelloRequest, sizeCache), ""},
};
constexpr Member kHelloReplyMembers[] = {
    {"state", MemberType::kMessageState, offsetof(HelloReply, state), R"(protogen:"open.v1")"},
    {"Message", MemberType::kString, offsetof(HelloReply, Message),
     R"(protobuf:"bytes,1,opt,name=message,proto3" json:"message,omitempty")"},
    {"unknownFields", MemberType::kBytes, offsetof(HelloReply, unknownFields), ""},
    {"sizeCache", MemberType::kInt32, offsetof(HelloReply, sizeCache), ""},
};
constexpr auto kHelloRequestFields = protobuf::CompileFieldTable(kHelloRequestMembers);
constexpr auto kHelloReplyFields = protobuf::CompileFieldTable(kHelloReplyMembers);

// Storage of the two message-type records: constant-initialised and trivially
// destroyed, so they stay valid while any thread runs, even during exit.
protobuf::MessageType msg_type_storage[2];

// The shared empty text of the accessors for null. Never destroyed, so that it
// stays valid for threads still running while the process exits.
const NoDestructor<std::string> kEmpty;

}  // namespace

const protobuf::RecordType kHelloRequestType = {"HelloRequest", kHelloRequestMembers, kHelloRequestFields.fields(),
                                                kHelloRequestFields.size_cache_offset,
                                                kHelloRequestFields.unknown_fields_offset};
const protobuf::RecordType kHelloReplyType = {"HelloReply", kHelloReplyMembers, kHelloReplyFields.fields(),
                                              kHelloReplyFields.size_cache_offset,
                                              kHelloReplyFields.unknown_fields_offset};

namespace {

// The bindings' own package path, as the runtime shows it in its reports.
constexpr std::string_view kPackagePath = "vantrel/gen";

// The type list: the schema's messages in descriptor order.
constexpr const protobuf::RecordType* kGoTypes[] = {&kHelloRequestType, &kHelloReplyType};

// The dependency index list, laid out as protobuf::DependencySubList says
// (platform/protobuf/dependency_indexes.h): SayHello's input (type 0) and output
// (type 1), then the starts of the five sub-lists, the last sub-list's first.
constexpr int32_t kDepIdxs[] = {
    0,  // helloworld.Greeter.SayHello:input_type -> helloworld.HelloRequest
    1,  // helloworld.Greeter.SayHello:output_type -> helloworld.HelloReply
    1,  // [1:2] method output types
    0,  // [0:1] method input types
    0,  // [0:0] extension types
    0,  // [0:0] extension targets
    0,  // [0:0] field types
};

}  // namespace

// The serialized FileDescriptorProto of "helloworld.proto", element by element
// (tag, length or value, payload). Every literal ends after its hex escapes so
// that no escape runs into the text behind it.
constexpr std::string_view file_helloworld_proto_rawDesc =
    "\x0a\x10" "helloworld.proto"          // 1 name
    "\x12\x0a" "helloworld"                // 2 package
    "\x22\x22"                             // 4 message_type, 34 bytes
      "\x0a\x0c" "HelloRequest"            //   1 name
      "\x12\x12"                           //   2 field, 18 bytes
        "\x0a\x04" "name"                  //     1 name
        "\x18\x01"                         //     3 number 1
        "\x20\x01"                         //     4 label optional
        "\x28\x09"                         //     5 type string
        "\x52\x04" "name"                  //     10 json_name
    "\x22\x26"                             // 4 message_type, 38 bytes
      "\x0a\x0a" "HelloReply"              //   1 name
      "\x12\x18"                           //   2 field, 24 bytes
        "\x0a\x07" "message"               //     1 name
        "\x18\x01"                         //     3 number 1
        "\x20\x01"                         //     4 label optional
        "\x28\x09"                         //     5 type string
        "\x52\x07" "message"               //     10 json_name
    "\x32\x49"                             // 6 service, 73 bytes
      "\x0a\x07" "Greeter"                 //   1 name
      "\x12\x3e"                           //   2 method, 62 bytes
        "\x0a\x08" "SayHello"              //     1 name
        "\x12\x18" ".helloworld.HelloRequest"  // 2 input_type
        "\x1a\x16" ".helloworld.HelloReply"    // 3 output_type
        "\x22\x00"                         //     4 options, present and empty
    "\x42\x27"                             // 8 options, 39 bytes
      "\x5a\x25" "vantrel/gen;helloworld_greeter_schema"  // 11 generated-code package path, 37 bytes
    "\x62\x06" "proto3"                    // 12 syntax
    ""sv;
static_assert(file_helloworld_proto_rawDesc.size() == 230);

std::span<protobuf::MessageType> file_helloworld_proto_msgTypes;
protobuf::Once file_helloworld_proto_rawDescOnce;
std::string_view file_helloworld_proto_rawDescData;
std::span<const protobuf::RecordType* const> file_helloworld_proto_goTypes = kGoTypes;
std::span<const int32_t> file_helloworld_proto_depIdxs = kDepIdxs;
const protobuf::FileDescriptor* File_helloworld_proto = nullptr;

namespace {
// The storage behind file_helloworld_proto_rawDescData, empty until the
// compression step fills it. Never destroyed: every caller shares these bytes
// for the rest of the run.
NoDestructor<std::string> raw_desc_gzip;
}  // namespace

std::string_view file_helloworld_proto_rawDescGZIP() {
  file_helloworld_proto_rawDescOnce.Do([] {
    *raw_desc_gzip = protobuf::GzipStored(file_helloworld_proto_rawDesc);
    file_helloworld_proto_rawDescData = *raw_desc_gzip;
  });
  return file_helloworld_proto_rawDescData;
}

namespace {

// The two records are twins: each operation differs only in the index of the
// message-type record it binds.

protobuf::Message View(protobuf::MessageState* state, size_t index) {
  // The message-type record is needed whatever the record is: a null record
  // gets that type's empty view, and a record never attached is attached to it.
  // So it is taken first, before the record is looked at.
  const protobuf::MessageType& type = file_helloworld_proto_msgTypes[index];
  return protobuf::ViewOf(state, type);
}

template <class T>
std::string Text(const T* x) {
  if (x == nullptr) return "<nil>";
  // Rendering reads through the view, which attaches a record never used before.
  return protobuf::TextString(ProtoReflect(const_cast<T*>(x)));
}

std::pair<std::string_view, std::vector<int64_t>> DescriptorAt(int64_t index) {
  const std::string_view gz = file_helloworld_proto_rawDescGZIP();
  return {gz, std::vector<int64_t>{index}};
}

}  // namespace

void Reset(HelloRequest* x) { protobuf::ResetRecord(x, kHelloRequestType, file_helloworld_proto_msgTypes[0]); }
std::string String(const HelloRequest* x) { return Text(x); }
void ProtoMessage(const HelloRequest*) {}
protobuf::Message ProtoReflect(HelloRequest* x) { return View(x == nullptr ? nullptr : &x->state, 0); }
std::pair<std::string_view, std::vector<int64_t>> Descriptor(const HelloRequest*) { return DescriptorAt(0); }
const std::string& GetName(const HelloRequest* x) { return x == nullptr ? *kEmpty : x->Name; }

void Reset(HelloReply* x) { protobuf::ResetRecord(x, kHelloReplyType, file_helloworld_proto_msgTypes[1]); }
std::string String(const HelloReply* x) { return Text(x); }
void ProtoMessage(const HelloReply*) {}
protobuf::Message ProtoReflect(HelloReply* x) { return View(x == nullptr ? nullptr : &x->state, 1); }
std::pair<std::string_view, std::vector<int64_t>> Descriptor(const HelloReply*) { return DescriptorAt(1); }
const std::string& GetMessage(const HelloReply* x) { return x == nullptr ? *kEmpty : x->Message; }

namespace {

// Makes the two zeroed message-type records.
void init() { file_helloworld_proto_msgTypes = msg_type_storage; }

// Runs the registration step.
void init_0() { file_helloworld_proto_init(); }

// The package start-up, before main. The runtime's registries are made on first
// use, so they exist by now whatever the order in which files start. init runs
// before init_0 because the build step fills one message-type record per
// message and ends the process when it is handed an empty list.
[[maybe_unused]] const bool started = (init(), init_0(), true);

}  // namespace

void file_helloworld_proto_init() {
  if (File_helloworld_proto != nullptr) return;
  protobuf::DescriptorBuildRecord record;
  record.package_path = kPackagePath;
  record.raw_descriptor = file_helloworld_proto_rawDesc;
  record.num_messages = 2;
  record.num_services = 1;
  record.types = file_helloworld_proto_goTypes;
  record.dependency_indexes = file_helloworld_proto_depIdxs;
  record.message_types = file_helloworld_proto_msgTypes;
  File_helloworld_proto = protobuf::BuildFile(record);
  file_helloworld_proto_goTypes = {};
  file_helloworld_proto_depIdxs = {};
}

}  // namespace vantrel::gen
