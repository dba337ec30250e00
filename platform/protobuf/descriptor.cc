/*
 * Constructs the descriptors and answers look-ups on them: each constructor hands kind, short
 * name, full name and declaring file to the Descriptor base, and each finder scans its owned
 * vector in order, returning the first match or null. Method request and answer types are unknown
 * at construction; input() and output() go through the file's ResolveMethods, which fills every
 * method of every service in one pass from the stored dependency index list and, for other files'
 * types, from the file's registry.
 */
#include "platform/protobuf/descriptor.h"

#include "platform/protobuf/dependency_indexes.h"
#include "platform/protobuf/registry.h"

namespace vantrel::protobuf {
namespace {

// The JSON name that a field without an explicit one gets: underscores dropped,
// the letter after each one in upper case.
std::string JsonNameOf(std::string_view name) {
  // Example: "foo_bar" gives "fooBar", "a__b" gives "aB", "a_" gives "a", and "a_1b" gives "a1b",
  // since a non-letter after an underscore is kept as is and clears the flag.
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// A package has no short name and no declaring file, so file() is null for it.
PackageDescriptor::PackageDescriptor(std::string full_name)
    : Descriptor(DescriptorKind::kPackage, {}, std::move(full_name), nullptr) {}

// A non-empty written JSON name is copied into the field's own string; an empty one is replaced by
// the form derived from the short name.
FieldDescriptor::FieldDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file,
                                 const MessageDescriptor* containing, int index, int32_t number, FieldLabel label,
                                 FieldType type, std::string_view type_name, std::string_view json_name)
    : Descriptor(DescriptorKind::kField, name, std::move(full_name), file),
      containing_(containing),
      index_(index),
      number_(number),
      label_(label),
      type_(type),
      type_name_(type_name),
      json_name_(json_name.empty() ? JsonNameOf(name) : std::string(json_name)) {}

MessageDescriptor::MessageDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file,
                                     int index)
    : Descriptor(DescriptorKind::kMessage, name, std::move(full_name), file), index_(index) {}

// With duplicate numbers the first field in declaration order wins; the name finder and the method
// finder behave the same way.
const FieldDescriptor* MessageDescriptor::FindFieldByNumber(int32_t number) const {
  for (const FieldDescriptor& f : fields_) {
    if (f.number() == number) return &f;
  }
  return nullptr;
}

const FieldDescriptor* MessageDescriptor::FindFieldByName(std::string_view name) const {
  for (const FieldDescriptor& f : fields_) {
    if (f.name() == name) return &f;
  }
  return nullptr;
}

MethodDescriptor::MethodDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file,
                                   const ServiceDescriptor* service, int index, int file_index,
                                   std::string_view input_type, std::string_view output_type, bool client_streaming,
                                   bool server_streaming)
    : Descriptor(DescriptorKind::kMethod, name, std::move(full_name), file),
      service_(service),
      index_(index),
      file_index_(file_index),
      input_type_(input_type),
      output_type_(output_type),
      client_streaming_(client_streaming),
      server_streaming_(server_streaming) {}

// Every call goes through the once-flag, so the first caller on any thread does the resolution and
// later callers see its result.
const MessageDescriptor* MethodDescriptor::input() const {
  file()->ResolveMethods();
  return input_;
}

const MessageDescriptor* MethodDescriptor::output() const {
  file()->ResolveMethods();
  return output_;
}

ServiceDescriptor::ServiceDescriptor(std::string_view name, std::string full_name, const FileDescriptor* file,
                                     int index)
    : Descriptor(DescriptorKind::kService, name, std::move(full_name), file), index_(index) {}

const MethodDescriptor* ServiceDescriptor::FindMethodByName(std::string_view name) const {
  for (const MethodDescriptor& m : methods_) {
    if (m.name() == name) return &m;
  }
  return nullptr;
}

// The file passes itself as its own file, and its path serves as both name and full name.
FileDescriptor::FileDescriptor(std::string_view path, std::string_view package, std::string_view syntax,
                               std::string_view package_path, std::string_view raw)
    : Descriptor(DescriptorKind::kFile, path, std::string(path), this),
      package_(package),
      syntax_(syntax),
      package_path_(package_path),
      raw_(raw) {}

// Through the dependency index list (laid out as dependency_indexes.h says):
// its method input and output sub-lists hold each method's types as type-list
// positions; a position below the file's own enums plus messages names its own
// declaration. The build step checked every index, so this cannot fail.
void FileDescriptor::ResolveMethods() const {
  std::call_once(resolve_once_, [this] {
    const size_t n = dep_indexes_.size();
    // Type-list positions count the file's enums first, then its messages, so own is the first
    // position of another file's type; with 2 enums and 3 messages, position 3 is messages_[1] and
    // position 5 belongs to another file.
    const int32_t own = num_enums_ + static_cast<int32_t>(messages_.size());
    auto resolve = [&](int32_t position, std::string_view written) -> const MessageDescriptor* {
      if (position < own) return &messages_[static_cast<size_t>(position - num_enums_)];
      // Another file's type: found by its written name where that file is registered.
      const Descriptor* d = registry_ ? registry_->FindDescriptorByName(written.substr(1)) : nullptr;
      return d != nullptr && d->kind() == DescriptorKind::kMessage ? static_cast<const MessageDescriptor*>(d)
                                                                   : nullptr;
    };
    // The starts sit in reverse at the list's end: in a 12-entry list the input start is read from
    // slot 8 and the output start from slot 7.
    const auto inputs = static_cast<size_t>(dep_indexes_[DependencyStartSlot(n, DependencySubList::kMethodInputTypes)]);
    const auto outputs =
        static_cast<size_t>(dep_indexes_[DependencyStartSlot(n, DependencySubList::kMethodOutputTypes)]);
    for (const ServiceDescriptor& s : services_) {
      for (const MethodDescriptor& m : s.methods()) {
        // file_index_ counts methods across all services, so the same j indexes both the input and
        // the output sub-list.
        const auto j = static_cast<size_t>(m.file_index_);
        m.input_ = resolve(dep_indexes_[inputs + j], m.input_type_);
        m.output_ = resolve(dep_indexes_[outputs + j], m.output_type_);
      }
    }
  });
}

}  // namespace vantrel::protobuf
