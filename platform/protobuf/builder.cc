/*
 * Builds a FileDescriptor, with its messages, fields, services and methods, from a build record's
 * serialized file descriptor, then registers it. Build reads the file's top-level fields, checks
 * the record's counts, parses each message and service payload into descriptors owned by the new
 * file, and then checks the record's dependency index list and record types against what was
 * parsed. Every check goes through Fail, which never returns, so the build stops at the first
 * problem. Registration comes last, in the record's own registries or in the global ones when the
 * record gives none.
 */
#include "platform/protobuf/builder.h"

#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/utf8.h"
#include "platform/protobuf/dependency_indexes.h"
#include "platform/protobuf/internal/fatal.h"
#include "platform/protobuf/internal/wire.h"

namespace vantrel::protobuf {

using internal::WireError;
using internal::WireField;
using internal::WireReader;
using internal::WireType;

namespace {

// Field numbers of the published descriptor schema that this runtime reads.
namespace file_field {
constexpr uint32_t kName = 1, kPackage = 2, kDependency = 3, kMessageType = 4, kEnumType = 5, kService = 6,
                   kExtension = 7, kSyntax = 12;
}
namespace message_field {
constexpr uint32_t kName = 1, kField = 2, kNestedType = 3, kEnumType = 4, kExtension = 6, kOneofDecl = 8;
}
namespace field_field {
constexpr uint32_t kName = 1, kNumber = 3, kLabel = 4, kType = 5, kTypeName = 6, kOneofIndex = 9, kJsonName = 10,
                   kProto3Optional = 17;
}
namespace service_field {
constexpr uint32_t kName = 1, kMethod = 2;
}
namespace method_field {
constexpr uint32_t kName = 1, kInputType = 2, kOutputType = 3, kClientStreaming = 5, kServerStreaming = 6;
}

// Non-empty, only ASCII letters, digits and '_', and no leading digit: "_a1" passes, "1a" and
// "a-b" fail.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Empty, or identifiers joined by dots.
bool IsPackageName(std::string_view s) {
  // Each pass takes one dot-separated part: "a.b" passes, while "a..b" and ".a" fail on an empty
  // part, and "a." fails once nothing follows the last dot.
  while (!s.empty()) {
    const size_t dot = s.find('.');
    if (!IsIdentifier(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
    if (s.empty()) return false;
  }
  return true;
}

// "pkg" and "Msg" give "pkg.Msg"; an empty scope (a file without a package) gives the bare name.
std::string FullName(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  std::string full;
  full.reserve(scope.size() + 1 + name.size());
  full.append(scope).append(1, '.').append(name);
  return full;
}

// The member kind that holds a field of `type` and `label`.
bool Holds(FieldKind kind, FieldType type, FieldLabel label) {
  const bool repeated = label == FieldLabel::kRepeated;
  // Only singular string, bytes and int32 fields and repeated message fields have a kind that
  // holds them; every other type or label gets false.
  switch (kind) {
    case FieldKind::kString: return type == FieldType::kString && !repeated;
    case FieldKind::kBytes: return type == FieldType::kBytes && !repeated;
    case FieldKind::kInt32: return type == FieldType::kInt32 && !repeated;
    case FieldKind::kMessageList: return type == FieldType::kMessage && repeated;
  }
  // Reached for a kind value outside the enumerators handled above.
  return false;
}

}  // namespace

// Parses and checks everything before anything is registered, so that a record
// it cannot accept leaves the registries untouched.
class FileBuilder {
 public:
  explicit FileBuilder(const DescriptorBuildRecord& r) : r_(r) {}

  // The order matters: CheckCounts needs the counts ReadOutline gathered, and
  // CheckDependencyIndexes needs the named-field and method counts that ReadField and ReadMethod
  // build up.
  const FileDescriptor* Build() {
    ReadOutline();
    CheckCounts();
    file_ = new FileDescriptor(path_, package_, syntax_, r_.package_path, r_.raw_descriptor);
    file_->dependencies_ = std::move(dependencies_);
    // Reserving the full count keeps messages_ from reallocating, so the &m and &s that fields and
    // methods keep stay valid.
    file_->messages_.reserve(message_payloads_.size());
    for (size_t i = 0; i < message_payloads_.size(); ++i) ReadMessage(message_payloads_[i], static_cast<int>(i));
    file_->services_.reserve(service_payloads_.size());
    for (size_t i = 0; i < service_payloads_.size(); ++i) ReadService(service_payloads_[i], static_cast<int>(i));
    CheckDependencyIndexes();
    CheckRecordTypes();
    file_->num_enums_ = r_.num_enums;
    file_->types_.assign(r_.types.begin(), r_.types.end());
    file_->dep_indexes_.assign(r_.dependency_indexes.begin(), r_.dependency_indexes.end());

    // A null registry in the record means the process-wide one.
    FileRegistry& files = r_.file_registry != nullptr ? *r_.file_registry : GlobalFiles();
    TypeRegistry& types = r_.type_registry != nullptr ? *r_.type_registry : GlobalTypes();
    // The file learns its registry before it is registered.
    file_->registry_ = &files;
    files.RegisterFile(file_);
    for (size_t i = 0; i < file_->messages_.size(); ++i) {
      MessageType& mt = r_.message_types[i];
      // Because of CheckCounts, r_.types[num_enums + i] is message i's record type and
      // message_types holds one entry per message.
      mt.Fill(r_.types[static_cast<size_t>(r_.num_enums) + i], &file_->messages_[i]);
      types.RegisterMessage(&mt);
    }
    return file_;
  }

 private:
  // Never returns, so no caller needs a path after a failed check; an unnamed file shows as "?".
  [[noreturn]] void Fail(std::string_view why) const {
    internal::Fatal(Format("FATAL: proto: cannot build file %q (from %q): %s",
                           {path_.empty() ? "?" : path_, r_.package_path, why}),
                    2);
  }

  // Reads the next field of `reader` into `f`; a malformed descriptor fails.
  bool Next(WireReader& reader, WireField& f) const {
    // False only at the end of the input; a field that cannot be decoded fails the build rather
    // than ending the loop.
    if (reader.done()) return false;
    if (reader.Next(f) != WireError::kOk) Fail("the serialized descriptor is malformed");
    return true;
  }
  std::string_view Text(const WireField& f) const {
    // A name must be length-delimited and valid UTF-8; any other wire type fails the build, just
    // as a bad encoding does.
    if (f.type != WireType::kBytes || !utf8::IsValid(f.payload)) Fail("a name in the descriptor is not valid text");
    return f.payload;
  }
  std::string_view Payload(const WireField& f) const {
    if (f.type != WireType::kBytes) Fail("the serialized descriptor is malformed");
    return f.payload;
  }
  uint64_t Scalar(const WireField& f) const {
    if (f.type != WireType::kVarint) Fail("the serialized descriptor is malformed");
    return f.scalar;
  }

  void ReadOutline() {
    WireReader reader(r_.raw_descriptor);
    WireField f;
    std::string_view syntax;
    while (Next(reader, f)) {
      // Where a singular field appears twice, the later value wins; repeated entries are collected
      // in order.
      switch (f.number) {
        case file_field::kName: path_ = Text(f); break;
        case file_field::kPackage: package_ = Text(f); break;
        case file_field::kDependency: dependencies_.push_back(Text(f)); break;
        case file_field::kMessageType: message_payloads_.push_back(Payload(f)); break;
        // Enum and extension payloads are only counted, with Payload checking their wire type, so
        // that CheckCounts can compare the counts and then refuse them.
        case file_field::kEnumType: Payload(f), ++enums_; break;
        case file_field::kService: service_payloads_.push_back(Payload(f)); break;
        case file_field::kExtension: Payload(f), ++extensions_; break;
        case file_field::kSyntax: syntax = Text(f); break;
        default: break;  // options, source information and the rest: not needed
      }
    }
    if (path_.empty()) Fail("the descriptor names no file");
    if (!IsPackageName(package_)) Fail(Format("invalid package name %q", {package_}));
    // A descriptor without a syntax field is proto2.
    if (syntax.empty() || syntax == "proto2") {
      syntax_ = "proto2";
    } else if (syntax == "proto3" || syntax == "editions") {
      syntax_ = syntax;
    } else {
      Fail(Format("invalid syntax %q", {syntax}));
    }
  }

  void CheckCount(const char* what, int32_t given, size_t found) const {
    // A negative count fails as well, which also keeps the size_t conversions of num_enums below
    // from wrapping.
    if (given < 0 || static_cast<size_t>(given) != found) {
      Fail(Format("the build record gives %s %s, the descriptor declares %s",
                  {std::to_string(given), what, std::to_string(found)}));
    }
  }

  void CheckCounts() const {
    CheckCount("enums", r_.num_enums, enums_);
    CheckCount("messages", r_.num_messages, message_payloads_.size());
    CheckCount("extensions", r_.num_extensions, extensions_);
    CheckCount("services", r_.num_services, service_payloads_.size());
    // The counts are compared first, so a record that disagrees with its descriptor is reported as
    // such even when it has enums or extensions.
    if (enums_ != 0) Fail("enums are not offered by this runtime");
    if (extensions_ != 0) Fail("extensions are not offered by this runtime");
    // After the checks above num_enums is zero, so with two messages types[0] and types[1] are the
    // file's own and types[2] onward belong to other files.
    const size_t own = static_cast<size_t>(r_.num_enums) + message_payloads_.size();
    if (r_.types.size() < own) {
      Fail(Format("the type list has %s entries, fewer than the file's %s enums and messages",
                  {std::to_string(r_.types.size()), std::to_string(own)}));
    }
    for (size_t i = 0; i < r_.types.size(); ++i) {
      if (r_.types[i] == nullptr) Fail(Format("type list entry %s is empty", {std::to_string(i)}));
    }
    if (r_.message_types.size() != message_payloads_.size()) {
      Fail(Format("the build record has %s message-type records for %s messages",
                  {std::to_string(r_.message_types.size()), std::to_string(message_payloads_.size())}));
    }
  }

  void ReadMessage(std::string_view payload, int index) {
    WireReader reader(payload);
    WireField f;
    std::string_view name;
    std::vector<std::string_view> fields;
    // The nested-declaration and oneof cases end in Fail, which never returns, so none of them
    // falls through.
    while (Next(reader, f)) {
      switch (f.number) {
        case message_field::kName: name = Text(f); break;
        case message_field::kField: fields.push_back(Payload(f)); break;
        case message_field::kNestedType:
        case message_field::kEnumType:
        case message_field::kExtension: Fail("nested declarations are not offered by this runtime");
        case message_field::kOneofDecl: Fail("oneofs are not offered by this runtime");
        default: break;
      }
    }
    if (!IsIdentifier(name)) Fail(Format("invalid message name %q", {name}));
    // The index is the message's position in the file, later used to find its record type in
    // r_.types.
    MessageDescriptor& m = file_->messages_.emplace_back(name, FullName(package_, name), file_, index);
    m.fields_.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) ReadField(m, fields[i], static_cast<int>(i));
  }

  void ReadField(MessageDescriptor& m, std::string_view payload, int index) {
    WireReader reader(payload);
    WireField f;
    std::string_view name, type_name, json_name;
    // A field missing its number, label or type keeps 0 here and so fails the range checks below.
    uint64_t number = 0, label = 0, type = 0;
    while (Next(reader, f)) {
      switch (f.number) {
        case field_field::kName: name = Text(f); break;
        case field_field::kNumber: number = Scalar(f); break;
        case field_field::kLabel: label = Scalar(f); break;
        case field_field::kType: type = Scalar(f); break;
        case field_field::kTypeName: type_name = Text(f); break;
        case field_field::kJsonName: json_name = Text(f); break;
        case field_field::kOneofIndex:
        case field_field::kProto3Optional: Fail("oneofs are not offered by this runtime");
        default: break;
      }
    }
    if (!IsIdentifier(name)) Fail(Format("invalid field name %q in %s", {name, m.full_name()}));
    if (number == 0 || number > internal::kMaxFieldNumber) {
      Fail(Format("field %s.%s has an invalid number", {m.full_name(), name}));
    }
    if (label < 1 || label > 3 || type < 1 || type > 18) {
      Fail(Format("field %s.%s has an invalid label or type", {m.full_name(), name}));
    }
    const auto t = static_cast<FieldType>(type);
    // Message, enum and group fields need a type name that starts with '.'; a field of any other
    // type must have none.
    const bool named = t == FieldType::kMessage || t == FieldType::kEnum || t == FieldType::kGroup;
    if (named != !type_name.empty() || (named && type_name[0] != '.')) {
      Fail(Format("field %s.%s has an invalid type name", {m.full_name(), name}));
    }
    // Only fields read so far are searched, so the second of two fields that share a number or a
    // name is the one that fails.
    if (m.FindFieldByNumber(static_cast<int32_t>(number)) != nullptr || m.FindFieldByName(name) != nullptr) {
      Fail(Format("field %s.%s is declared twice", {m.full_name(), name}));
    }
    // Counted across the whole file in message and field order, the same order
    // CheckDependencyIndexes walks sub-list 0 in.
    if (named) ++named_fields_;
    m.fields_.emplace_back(name, FullName(m.full_name(), name), file_, &m, index, static_cast<int32_t>(number),
                           static_cast<FieldLabel>(label), t, type_name, json_name);
  }

  void ReadService(std::string_view payload, int index) {
    WireReader reader(payload);
    WireField f;
    std::string_view name;
    std::vector<std::string_view> methods;
    while (Next(reader, f)) {
      // A later name overrides an earlier one; other field numbers are skipped.
      if (f.number == service_field::kName) name = Text(f);
      if (f.number == service_field::kMethod) methods.push_back(Payload(f));
    }
    if (!IsIdentifier(name)) Fail(Format("invalid service name %q", {name}));
    ServiceDescriptor& s = file_->services_.emplace_back(name, FullName(package_, name), file_, index);
    s.methods_.reserve(methods.size());
    for (size_t i = 0; i < methods.size(); ++i) ReadMethod(s, methods[i], static_cast<int>(i));
  }

  void ReadMethod(ServiceDescriptor& s, std::string_view payload, int index) {
    WireReader reader(payload);
    WireField f;
    std::string_view name, input, output;
    bool client_streaming = false, server_streaming = false;
    while (Next(reader, f)) {
      switch (f.number) {
        case method_field::kName: name = Text(f); break;
        case method_field::kInputType: input = Text(f); break;
        case method_field::kOutputType: output = Text(f); break;
        case method_field::kClientStreaming: client_streaming = Scalar(f) != 0; break;
        case method_field::kServerStreaming: server_streaming = Scalar(f) != 0; break;
        default: break;
      }
    }
    if (!IsIdentifier(name)) Fail(Format("invalid method name %q in %s", {name, s.full_name()}));
    // Each type must be a dot followed by at least one character: ".pkg.Req" passes, while "." and
    // "pkg.Req" fail.
    if (input.size() < 2 || input[0] != '.' || output.size() < 2 || output[0] != '.') {
      Fail(Format("method %s.%s has an invalid input or output type", {s.full_name(), name}));
    }
    // methods_++ hands each method a file-wide position, which is also its slot in the method
    // input and output sub-lists.
    s.methods_.emplace_back(name, FullName(s.full_name(), name), file_, &s, index, methods_++, input, output,
                            client_streaming, server_streaming);
  }

  // A position in the type list that must name `written` (".pkg.Name"): the
  // file's own message of that name, or another file's type.
  void CheckPosition(int32_t position, std::string_view written, std::string_view user) const {
    // The file's own enums and messages take the first `own` positions; positions past them are
    // other files' types, checked here for range only.
    const int32_t own = r_.num_enums + static_cast<int32_t>(file_->messages_.size());
    if (position < 0 || static_cast<size_t>(position) >= r_.types.size()) {
      Fail(Format("the dependency index of %s is out of the type list", {user}));
    }
    // A position inside the file's own types must be the message named ".pkg.Name" without its
    // dot, compared by full name.
    if (position < own && file_->messages_[static_cast<size_t>(position - r_.num_enums)].full_name() !=
                              written.substr(1)) {
      Fail(Format("the dependency index of %s does not name %s", {user, written.substr(1)}));
    }
  }

  // The list's layout is dependency_indexes.h's.
  void CheckDependencyIndexes() const {
    const auto& d = r_.dependency_indexes;
    const size_t n = d.size();
    if (n < kDependencySubLists) Fail("the dependency index list is shorter than its five sub-list starts");
    // Where each sub-list starts, in DependencySubList order, then where the starts begin.
    size_t starts[kDependencySubLists + 1];
    for (size_t k = 0; k < kDependencySubLists; ++k) {
      const int32_t start = d[DependencyStartSlot(n, static_cast<DependencySubList>(k))];
      if (start < 0) Fail("the dependency index list is malformed");
      starts[k] = static_cast<size_t>(start);
    }
    // The entries occupy d[0, n - 5) and the five starts follow them, so the last sub-list ends at
    // n - 5.
    starts[kDependencySubLists] = n - kDependencySubLists;
    const auto methods = static_cast<size_t>(methods_);
    // Sub-list 0 holds one entry per named field and sub-lists 3 and 4 one per method; 1 and 2
    // must be empty. With 3 named fields and 2 methods, n is 12 and the starts are {0, 3, 3, 3,
    // 5}.
    const size_t want[kDependencySubLists] = {named_fields_, 0, 0, methods, methods};
    for (size_t k = 0; k < kDependencySubLists; ++k) {
      // The first test keeps the unsigned subtraction from wrapping when starts go backwards.
      if (starts[k] > starts[k + 1] || starts[k + 1] - starts[k] != want[k]) {
        Fail(Format("dependency index sub-list %s has the wrong length", {std::to_string(k)}));
      }
    }
    auto entry = [&d, &starts](DependencySubList sub_list, size_t i) {
      return d[starts[static_cast<size_t>(sub_list)] + i];
    };
    size_t named = 0;
    // Messages and fields are walked in the order ReadField counted named fields, so the named-th
    // entry belongs to this field.
    for (const MessageDescriptor& m : file_->messages_) {
      for (const FieldDescriptor& f : m.fields()) {
        if (!f.type_name().empty()) {
          CheckPosition(entry(DependencySubList::kFieldTypes, named++), f.type_name(), f.full_name());
        }
      }
    }
    size_t j = 0;
    for (const ServiceDescriptor& s : file_->services_) {
      for (const MethodDescriptor& m : s.methods()) {
        CheckPosition(entry(DependencySubList::kMethodInputTypes, j), m.input_type_, m.full_name());
        CheckPosition(entry(DependencySubList::kMethodOutputTypes, j), m.output_type_, m.full_name());
        ++j;
      }
    }
  }

  // Each message's record type holds exactly its fields, each in a member of a
  // kind that can hold it.
  void CheckRecordTypes() const {
    for (const MessageDescriptor& m : file_->messages_) {
      // The message's index and num_enums locate its record type, the same slot Build later fills
      // the message type from.
      const RecordType& rt = *r_.types[static_cast<size_t>(r_.num_enums + m.index())];
      if (rt.fields.size() != m.fields().size()) {
        Fail(Format("record type %s does not hold the fields of %s", {rt.name, m.full_name()}));
      }
      for (const FieldLayout& fl : rt.fields) {
        // Each layout is matched to a declared field by its number; a number the message lacks
        // fails like a kind that cannot hold the field.
        const FieldDescriptor* fd = m.FindFieldByNumber(static_cast<int32_t>(fl.number));
        if (fd == nullptr || !Holds(fl.kind, fd->type(), fd->label())) {
          Fail(Format("record type %s does not hold field %s of %s as declared",
                      {rt.name, std::to_string(fl.number), m.full_name()}));
        }
      }
    }
  }

  const DescriptorBuildRecord& r_;
  std::string_view path_, package_, syntax_;
  std::vector<std::string_view> dependencies_;
  std::vector<std::string_view> message_payloads_, service_payloads_;
  // Counts over the whole file, not per message.
  size_t enums_ = 0, extensions_ = 0, named_fields_ = 0;
  int methods_ = 0;
  FileDescriptor* file_ = nullptr;
};

// The builder lives only for this call.
const FileDescriptor* BuildFile(const DescriptorBuildRecord& record) { return FileBuilder(record).Build(); }

}  // namespace vantrel::protobuf
