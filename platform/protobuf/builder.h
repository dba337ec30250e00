// The build step: a schema file's descriptors from its serialized
// FileDescriptorProto, registered, with its message-type records filled.
#ifndef VANTREL_PLATFORM_PROTOBUF_BUILDER_H_
#define VANTREL_PLATFORM_PROTOBUF_BUILDER_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/protobuf/descriptor.h"
#include "platform/protobuf/message_type.h"
#include "platform/protobuf/record_type.h"
#include "platform/protobuf/registry.h"

namespace vantrel::protobuf {

// What generated bindings hand to the build step. This runtime has no enum or
// extension types, so the record has no lists of their records and no extension
// resolver: their counts must be 0.
struct DescriptorBuildRecord {
  std::string_view package_path;    // the bindings' own package path, for reports
  std::string_view raw_descriptor;  // referred to, not copied: it must stay in place for the run
  int32_t num_enums = 0;
  int32_t num_messages = 0;
  int32_t num_extensions = 0;
  int32_t num_services = 0;
  FileRegistry* file_registry = nullptr;  // null: GlobalFiles()
  // The type list: the record type of each enum and message of the file in
  // descriptor order, then the types of other files that its declarations use.
  std::span<const RecordType* const> types;
  // The dependency index list, laid out as dependency_indexes.h says.
  std::span<const int32_t> dependency_indexes;
  // One zeroed message-type record per message, filled in place.
  std::span<MessageType> message_types;
  TypeRegistry* type_registry = nullptr;  // null: GlobalTypes()
};

// Builds the file's descriptors, registers the file and its names in the file
// registry, then fills and registers each message-type record in turn; returns
// the file descriptor, which is never released. Takes its own copies of the
// type list and the dependency index list. A record that it cannot accept ends
// the process with status 2 and a report naming the file and the fault: a
// descriptor that does not parse, counts that differ from its declarations,
// declarations this runtime does not offer (enums, extensions, nested
// declarations, oneofs), a type list, dependency index list or list of
// message-type records that does not fit, or a record type whose fields differ
// from its message's. Registration conflicts follow kRegistrationConflictEnv.
const FileDescriptor* BuildFile(const DescriptorBuildRecord& record);

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_BUILDER_H_
