#include "gen/helloworld.pb.h"

#include <cstddef>
#include <type_traits>

namespace vantrel::gen {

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
struct EmptyText {
  union {
    std::string value;
  };
  EmptyText() : value() {}
  ~EmptyText() {}
};
const EmptyText kEmpty;

}  // namespace

const protobuf::RecordType kHelloRequestType = {"HelloRequest", kHelloRequestMembers, kHelloRequestFields.fields(),
                                                kHelloRequestFields.size_cache_offset,
                                                kHelloRequestFields.unknown_fields_offset};
const protobuf::RecordType kHelloReplyType = {"HelloReply", kHelloReplyMembers, kHelloReplyFields.fields(),
                                              kHelloReplyFields.size_cache_offset,
                                              kHelloReplyFields.unknown_fields_offset};

std::span<protobuf::MessageType> file_helloworld_proto_msgTypes;

void Reset(HelloRequest* x) { protobuf::ResetRecord(x, kHelloRequestType, file_helloworld_proto_msgTypes[0]); }

std::string String(const HelloRequest* x) {
  if (x == nullptr) return "<nil>";
  ProtoReflect(const_cast<HelloRequest*>(x));
  return "";  // TODO text format
}

void ProtoMessage(const HelloRequest*) {}

protobuf::Message ProtoReflect(HelloRequest* x) {
  const protobuf::MessageType& mt = file_helloworld_proto_msgTypes[0];
  return protobuf::ViewOf(x == nullptr ? nullptr : &x->state, mt);
}

const std::string& GetName(const HelloRequest* x) { return x == nullptr ? kEmpty.value : x->Name; }

void Reset(HelloReply* x) { protobuf::ResetRecord(x, kHelloReplyType, file_helloworld_proto_msgTypes[1]); }

std::string String(const HelloReply* x) {
  if (x == nullptr) return "<nil>";
  ProtoReflect(const_cast<HelloReply*>(x));
  return "";
}

void ProtoMessage(const HelloReply*) {}

protobuf::Message ProtoReflect(HelloReply* x) {
  const protobuf::MessageType& mt = file_helloworld_proto_msgTypes[1];
  return protobuf::ViewOf(x == nullptr ? nullptr : &x->state, mt);
}

const std::string& GetMessage(const HelloReply* x) { return x == nullptr ? kEmpty.value : x->Message; }

namespace {

// Makes the two zeroed message-type records.
void init() { file_helloworld_proto_msgTypes = msg_type_storage; }

// Fills the message-type records.
void init_0() {
  file_helloworld_proto_msgTypes[0].Fill(&kHelloRequestType, nullptr);
  file_helloworld_proto_msgTypes[1].Fill(&kHelloReplyType, nullptr);
}

// The package start-up, before main.
[[maybe_unused]] const bool started = (init(), init_0(), true);

}  // namespace

}  // namespace vantrel::gen
