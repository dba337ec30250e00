/*
 * Keeps the process-wide registries. RegisterFile records a file under its path, adds its package
 * and every enclosing package as package descriptors, counts files per package, and enters each
 * message and service under its full name. RegisterMessage maps a message's full name to its type
 * record. Every duplicate goes to HandleConflict, whose policy is read from the environment at
 * each conflict. Each method holds the registry's mutex for its whole run.
 */
#include "platform/protobuf/registry.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/format.h"
#include "platform/base/no_destructor.h"
#include "platform/base/quote.h"
#include "platform/base/write_all.h"
#include "platform/protobuf/internal/fatal.h"
#include "platform/protobuf/message_type.h"

namespace vantrel::protobuf {
namespace {

// Users and the conflict tests match this line exactly.
constexpr char kConflictHelp[] = "See docs/name-conflicts.md in the vantrel repository.";

// The conflict text, with the package paths of both registrations when they differ.
std::string ConflictText(std::string text, std::string_view previous_path, std::string_view current_path) {
  // Paths are added only when both are known and they differ: "a/x" against "a/y" appends two
  // tab-indented lines, while two identical paths add nothing.
  if (!previous_path.empty() && !current_path.empty() && previous_path != current_path) {
    text += Format("\n\tpreviously from: %q\n\tcurrently from:  %q", {previous_path, current_path});
  }
  return text;
}

// Applies the policy, read from the environment at each conflict.
void HandleConflict(const std::string& conflict) {
  // Read afresh at each conflict, so changing the variable between registrations changes how later
  // conflicts are handled.
  const char* value = std::getenv(kRegistrationConflictEnv);
  const std::string_view policy = value == nullptr ? "" : value;
  // Unset or empty means the default, "panic", which stops start-up.
  if (policy.empty() || policy == "panic") {
    internal::Fatal(Format("FATAL: %s\n%s", {conflict, kConflictHelp}), 2);
  }
  if (policy == "warn") {
    // Start-up goes on whether or not the warning could be written.
    (void)WriteAll(STDERR_FILENO, Format("WARNING: %s\n%s\n\n", {conflict, kConflictHelp}));
    return;
  }
  if (policy == "ignore") return;
  // Any other value is itself fatal, and the message quotes the value that was given.
  internal::Fatal(Format("FATAL: invalid %s value: %q", {kRegistrationConflictEnv, policy}), 2);
}

std::string_view PackagePathOf(const Descriptor* d) {
  // A descriptor without a file gives an empty path, which ConflictText then leaves out.
  return d->file() == nullptr ? std::string_view() : d->file()->package_path();
}

}  // namespace

void FileRegistry::RegisterFile(const FileDescriptor* file) {
  MutexLock lock(mu_);
  const std::string_view path = file->path();
  const std::string_view current = file->package_path();

  // On a duplicate path the earlier file keeps the entry; under "warn" or "ignore" the new file's
  // packages and names are still registered below.
  if (auto it = files_.find(path); it != files_.end()) {
    HandleConflict(ConflictText(Format("proto: file %q is already registered", {path}), it->second->package_path(),
                                current));
  } else {
    files_.emplace(path, file);
  }

  // The package and each package that encloses it ("a.b.c", "a.b", "a").
  for (std::string_view name = file->package(); !name.empty();) {
    auto it = names_.find(name);
    if (it == names_.end()) {
      packages_.push_back(std::make_unique<PackageDescriptor>(std::string(name)));
      // The map key is taken from the owned descriptor's own name, not from `name`, which views
      // the file's package text.
      names_.emplace(packages_.back()->full_name(), packages_.back().get());
    } else if (it->second->kind() != DescriptorKind::kPackage) {
      HandleConflict(ConflictText(Format("proto: file %q has a package name conflict over %s", {path, name}),
                                  PackagePathOf(it->second), current));
    }
    const size_t dot = name.rfind('.');
    name = dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
  }
  // The loop above has left an entry for the package, so the find succeeds and the count is keyed
  // by the name already stored in names_.
  if (!file->package().empty()) ++files_by_package_[names_.find(file->package())->first];

  auto register_name = [&](const Descriptor& d) REQUIRES(mu_) {
    auto it = names_.find(d.full_name());
    // The first registration of a name wins; a later duplicate never replaces it, whatever the
    // policy.
    if (it == names_.end()) {
      names_.emplace(d.full_name(), &d);
      return;
    }
    HandleConflict(ConflictText(Format("proto: file %q has a name conflict over %s", {path, d.full_name()}),
                                PackagePathOf(it->second), current));
  };
  // Messages and services share one name space, so a service named like a message is a conflict.
  for (const MessageDescriptor& m : file->messages()) register_name(m);
  for (const ServiceDescriptor& s : file->services()) register_name(s);
}

const FileDescriptor* FileRegistry::FindFileByPath(std::string_view path) const {
  MutexLock lock(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

const Descriptor* FileRegistry::FindDescriptorByName(std::string_view full_name) const {
  MutexLock lock(mu_);
  auto it = names_.find(full_name);
  return it == names_.end() ? nullptr : it->second;
}

size_t FileRegistry::NumFiles() const {
  MutexLock lock(mu_);
  return files_.size();
}

size_t FileRegistry::NumFilesByPackage(std::string_view package) const {
  MutexLock lock(mu_);
  auto it = files_by_package_.find(package);
  // A package with no registered files gives 0, not a failure.
  return it == files_by_package_.end() ? 0 : it->second;
}

void TypeRegistry::RegisterMessage(const MessageType* type) {
  MutexLock lock(mu_);
  const MessageDescriptor* d = type->descriptor();
  const std::string_view name = d->full_name();
  if (auto it = messages_.find(name); it != messages_.end()) {
    HandleConflict(ConflictText(Format("proto: message %q is already registered", {name}),
                                it->second->descriptor()->file()->package_path(), d->file()->package_path()));
    // The earlier type stays registered; the new one is dropped whatever the policy allows.
    return;
  }
  messages_.emplace(name, type);
}

const MessageType* TypeRegistry::FindMessageByName(std::string_view full_name) const {
  MutexLock lock(mu_);
  auto it = messages_.find(full_name);
  return it == messages_.end() ? nullptr : it->second;
}

size_t TypeRegistry::NumMessages() const {
  MutexLock lock(mu_);
  return messages_.size();
}

FileRegistry& GlobalFiles() {
  // Built on the first call, with thread-safe static initialisation, and never destroyed, so the
  // registry stays usable while the process exits.
  static NoDestructor<FileRegistry> registry;
  return *registry;
}

TypeRegistry& GlobalTypes() {
  static NoDestructor<TypeRegistry> registry;
  return *registry;
}

}  // namespace vantrel::protobuf
