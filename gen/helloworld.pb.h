// The Greeter schema's message records, "helloworld.proto" (package helloworld,
// proto3): HelloRequest and HelloReply, their operations, and the schema's
// start-up registration with the Protocol Buffers runtime.
#ifndef VANTREL_GEN_HELLOWORLD_PB_H_
#define VANTREL_GEN_HELLOWORLD_PB_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/protobuf/descriptor.h"
#include "platform/protobuf/message.h"
#include "platform/protobuf/message_type.h"
#include "platform/protobuf/once.h"
#include "platform/protobuf/record_type.h"

namespace vantrel::gen {

// The request the client sends. Made zeroed (`HelloRequest req{};`); callers set
// `Name` directly. Never copied or compared: handled through pointers only.
struct HelloRequest {
  protobuf::MessageState state;  // link to message-type record 0
  std::string Name;              // field 1, `name`
  std::string unknownFields;     // fields decoding met that the schema lacks
  int32_t sizeCache = 0;         // the encoded size, cached while encoding
};

// The server's answer; the same shape, with `Message` for field 1, `message`.
struct HelloReply {
  protobuf::MessageState state;  // link to message-type record 1
  std::string Message;
  std::string unknownFields;
  int32_t sizeCache = 0;
};

// The operations of each record. The first four come first because they are
// how the runtimes reach a record: protobuf::GeneratedMessage asks for all four
// before a protobuf::MessageRef, and so grpc::ClientConnInterface::Invoke, takes
// the record as a message; the codec then clears a reply with Reset and goes
// through ProtoReflect for everything else. Descriptor and the accessor are for
// the record's own callers. helloworld.pb.cc defines them in the same order, so
// that the two files read side by side.

// Clears the record in place (nothing is allocated) and attaches it to its
// message-type record. `x` must not be null.
void Reset(HelloRequest* x);
// The record in the single-line text format (see protobuf::TextString): `name:"World"`,
// then kept unknown fields by number; "<nil>" for null. Attaches the record.
std::string String(const HelloRequest* x);
// The marker: does nothing and reads nothing. It is there to be found, as what
// sets the bindings' records apart (see protobuf::GeneratedMessage).
void ProtoMessage(const HelloRequest* x);
// The runtime's reflective view over the record, attaching it on first use; the
// type's shared empty view for null. Allocates nothing.
protobuf::Message ProtoReflect(HelloRequest* x);
// The older descriptor accessor: the compressed schema (shared bytes that live
// for the run) and a new index path {0} selecting HelloRequest in it. Does not
// read `x`, which may be null.
std::pair<std::string_view, std::vector<int64_t>> Descriptor(const HelloRequest* x);
// `Name`, or a shared empty text for null. Reads nothing else; never allocates.
const std::string& GetName(const HelloRequest* x);

void Reset(HelloReply* x);
std::string String(const HelloReply* x);
void ProtoMessage(const HelloReply* x);
protobuf::Message ProtoReflect(HelloReply* x);
std::pair<std::string_view, std::vector<int64_t>> Descriptor(const HelloReply* x);  // index path {1}
const std::string& GetMessage(const HelloReply* x);

// The records' type descriptions: members in order, with their annotations.
extern const protobuf::RecordType kHelloRequestType;
extern const protobuf::RecordType kHelloReplyType;

// The file descriptor of "helloworld.proto": null until start-up has built and
// registered the schema, then never changed.
extern const protobuf::FileDescriptor* File_helloworld_proto;

// Package-internal start-up state, declared here for the bindings' own tests.
// The serialized schema, 230 bytes in read-only storage.
extern const std::string_view file_helloworld_proto_rawDesc;
// The message-type records, index 0 HelloRequest and 1 HelloReply: empty until
// start-up, then two records at fixed places for the rest of the run.
extern std::span<protobuf::MessageType> file_helloworld_proto_msgTypes;
// The type list and the dependency index list that start-up hands to the
// runtime's build step; emptied once it has.
extern std::span<const protobuf::RecordType* const> file_helloworld_proto_goTypes;
extern std::span<const int32_t> file_helloworld_proto_depIdxs;
// The compressed schema: made on first demand under the once-guard, then shared.
extern protobuf::Once file_helloworld_proto_rawDescOnce;
extern std::string_view file_helloworld_proto_rawDescData;
std::string_view file_helloworld_proto_rawDescGZIP();
// The registration step: builds and registers the schema once; later calls do
// nothing. Whatever it cannot do ends the process with status 2.
void file_helloworld_proto_init();

}  // namespace vantrel::gen

#endif  // VANTREL_GEN_HELLOWORLD_PB_H_
