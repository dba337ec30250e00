// Descriptors of a schema file built from its serialized FileDescriptorProto:
// the file, its messages and their fields, its services and their methods.
// Enums, extensions, nested declarations and oneofs are not offered.
#ifndef VANTREL_PLATFORM_PROTOBUF_DESCRIPTOR_H_
#define VANTREL_PLATFORM_PROTOBUF_DESCRIPTOR_H_

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::protobuf {

class FileDescriptor;
class FileRegistry;
struct RecordType;

// What a descriptor describes; a registry look-up by full name gives any of them.
enum class DescriptorKind : uint8_t { kPackage, kFile, kMessage, kField, kService, kMethod };

// What every descriptor has. Descriptors are made by the build step and never
// released: registries, message-type records and views refer to them.
class Descriptor {
 public:
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  DescriptorKind kind() const { return kind_; }
  // The short name ("HelloRequest"); a file's path; a package's full name.
  std::string_view name() const { return name_; }
  // The package, a dot and the name ("helloworld.HelloRequest"); a file's path.
  std::string_view full_name() const { return full_name_; }
  // The file that declares it; null for a package.
  const FileDescriptor* file() const { return file_; }

 protected:
  // Moved only while the build step fills its lists, before anything points at it.
  Descriptor(Descriptor&&) = default;
  Descriptor(DescriptorKind kind, std::string_view name, std::string full_name, const FileDescriptor* file)
      : kind_(kind), name_(name), full_name_(std::move(full_name)), file_(file) {}
  ~Descriptor() = default;

 private:
  DescriptorKind kind_;
  std::string_view name_;  // into the raw descriptor, which outlives it
  std::string full_name_;
  const FileDescriptor* file_;
};

// A package: a name that registered files declare as theirs.
class PackageDescriptor final : public Descriptor {
 public:
  explicit PackageDescriptor(std::string full_name);
};

class MessageDescriptor;

// Field types and labels, numbered as in the published descriptor schema.
enum class FieldType : uint8_t {
  kDouble = 1, kFloat = 2, kInt64 = 3, kUint64 = 4, kInt32 = 5, kFixed64 = 6, kFixed32 = 7, kBool = 8,
  kString = 9, kGroup = 10, kMessage = 11, kBytes = 12, kUint32 = 13, kEnum = 14, kSfixed32 = 15,
  kSfixed64 = 16, kSint32 = 17, kSint64 = 18,
};
enum class FieldLabel : uint8_t { kOptional = 1, kRequired = 2, kRepeated = 3 };

class FieldDescriptor final : public Descriptor {
 public:
  FieldDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file,
                  const MessageDescriptor* containing, int index, int32_t number, FieldLabel label, FieldType type,
                  std::string_view type_name, std::string_view json_name);

  const MessageDescriptor* containing_message() const { return containing_; }
  int index() const { return index_; }
  int32_t number() const { return number_; }
  FieldLabel label() const { return label_; }
  FieldType type() const { return type_; }
  // The written type name of a message or enum field (".pkg.Name"); empty otherwise.
  std::string_view type_name() const { return type_name_; }
  // The JSON name: as written in the descriptor, or derived from the name.
  std::string_view json_name() const { return json_name_; }

 private:
  const MessageDescriptor* containing_;
  int index_;
  int32_t number_;
  FieldLabel label_;
  FieldType type_;
  std::string_view type_name_;
  std::string json_name_;
};

class MessageDescriptor final : public Descriptor {
 public:
  MessageDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file, int index);

  // Its position among the file's messages.
  int index() const { return index_; }
  std::span<const FieldDescriptor> fields() const { return fields_; }
  const FieldDescriptor* FindFieldByNumber(int32_t number) const;
  const FieldDescriptor* FindFieldByName(std::string_view name) const;

 private:
  friend class FileBuilder;
  int index_;
  std::vector<FieldDescriptor> fields_;
};

class ServiceDescriptor;

class MethodDescriptor final : public Descriptor {
 public:
  MethodDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file,
                   const ServiceDescriptor* service, int index, int file_index, std::string_view input_type,
                   std::string_view output_type, bool client_streaming, bool server_streaming);

  const ServiceDescriptor* service() const { return service_; }
  int index() const { return index_; }
  // The request and answer types, resolved on first use through the file's
  // dependency index list; null when the type is in a file that is not registered.
  const MessageDescriptor* input() const;
  const MessageDescriptor* output() const;
  bool client_streaming() const { return client_streaming_; }
  bool server_streaming() const { return server_streaming_; }

 private:
  friend class FileBuilder;
  friend class FileDescriptor;
  const ServiceDescriptor* service_;
  int index_;
  int file_index_;  // position among all methods of the file, services in order
  std::string_view input_type_;
  std::string_view output_type_;
  bool client_streaming_;
  bool server_streaming_;
  mutable const MessageDescriptor* input_ = nullptr;   // set once, under the file's once-flag
  mutable const MessageDescriptor* output_ = nullptr;
};

class ServiceDescriptor final : public Descriptor {
 public:
  ServiceDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file, int index);

  int index() const { return index_; }
  std::span<const MethodDescriptor> methods() const { return methods_; }
  const MethodDescriptor* FindMethodByName(std::string_view name) const;

 private:
  friend class FileBuilder;
  int index_;
  std::vector<MethodDescriptor> methods_;
};

class FileDescriptor final : public Descriptor {
 public:
  FileDescriptor(std::string_view path, std::string_view package, std::string_view syntax,
                 std::string_view package_path, std::string_view raw);

  std::string_view path() const { return name(); }
  std::string_view package() const { return package_; }
  // "proto2", "proto3" or "editions"; "proto2" when the descriptor names none.
  std::string_view syntax() const { return syntax_; }
  // The package path of the code that registered the file (shown in conflict reports).
  std::string_view package_path() const { return package_path_; }
  // The serialized descriptor it was built from; it stays in place for the run.
  std::string_view raw_descriptor() const { return raw_; }
  std::span<const std::string_view> dependencies() const { return dependencies_; }
  std::span<const MessageDescriptor> messages() const { return messages_; }
  std::span<const ServiceDescriptor> services() const { return services_; }

 private:
  friend class FileBuilder;
  friend class MethodDescriptor;
  void ResolveMethods() const;

  std::string_view package_;
  std::string_view syntax_;
  std::string package_path_;
  std::string_view raw_;
  std::vector<std::string_view> dependencies_;
  std::vector<MessageDescriptor> messages_;
  std::vector<ServiceDescriptor> services_;
  // Kept from the build record (own copies) to resolve method types on first use.
  int32_t num_enums_ = 0;
  std::vector<const RecordType*> types_;
  std::vector<int32_t> dep_indexes_;
  const FileRegistry* registry_ = nullptr;
  mutable std::once_flag resolve_once_;
};

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_DESCRIPTOR_H_
