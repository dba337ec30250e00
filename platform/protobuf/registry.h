// The runtime's registries: schema files and their names, and message types by
// full name; and the policy on names that are registered twice.
#ifndef VANTREL_PLATFORM_PROTOBUF_REGISTRY_H_
#define VANTREL_PLATFORM_PROTOBUF_REGISTRY_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/protobuf/descriptor.h"

namespace vantrel::protobuf {

class MessageType;

// The environment setting read at each registration conflict: unset, empty or
// "panic" ends the process with status 2; "warn" writes a warning and goes on;
// "ignore" goes on silently; any other value ends the process with status 2.
// Under "warn" and "ignore" the earlier registration keeps the clashing key and
// the rest of the new registration still happens. docs/name-conflicts.md
// explains it for users.
inline constexpr char kRegistrationConflictEnv[] = "VANTREL_PROTOBUF_REGISTRATION_CONFLICT";

// Schema files by path, and packages and top-level declarations by full name.
// Thread-safe (its own lock). Holds pointers only: descriptors are never released.
class FileRegistry {
 public:
  FileRegistry() = default;
  FileRegistry(const FileRegistry&) = delete;
  FileRegistry& operator=(const FileRegistry&) = delete;

  // Registers `file` under its path, its package (and each enclosing package)
  // as a package holding the file, and its messages and services under their
  // full names. A path or name already held, or a package name held by a
  // declaration that is no package, is a conflict, handled by the policy above.
  void RegisterFile(const FileDescriptor* file);

  const FileDescriptor* FindFileByPath(std::string_view path) const;
  // A package, message or service by full name; null when none is registered.
  const Descriptor* FindDescriptorByName(std::string_view full_name) const;
  size_t NumFiles() const;
  size_t NumFilesByPackage(std::string_view package) const;

 private:
  mutable Mutex mu_;
  std::map<std::string_view, const FileDescriptor*, std::less<>> files_ GUARDED_BY(mu_);
  std::map<std::string_view, const Descriptor*, std::less<>> names_ GUARDED_BY(mu_);
  std::map<std::string_view, size_t, std::less<>> files_by_package_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<PackageDescriptor>> packages_ GUARDED_BY(mu_);
};

// Message types by their message's full name. Thread-safe (its own lock).
class TypeRegistry {
 public:
  TypeRegistry() = default;
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  // Registers a filled message-type record under its descriptor's full name; a
  // name already held is a conflict, handled by the policy above.
  void RegisterMessage(const MessageType* type);

  const MessageType* FindMessageByName(std::string_view full_name) const;
  size_t NumMessages() const;

 private:
  mutable Mutex mu_;
  std::map<std::string_view, const MessageType*, std::less<>> messages_ GUARDED_BY(mu_);
};

// The process-wide registries: made on first use, whatever the order of start-up,
// and never destroyed, so threads may use them while the process exits.
FileRegistry& GlobalFiles();
TypeRegistry& GlobalTypes();

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_REGISTRY_H_
