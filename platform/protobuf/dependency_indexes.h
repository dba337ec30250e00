// The layout of a schema file's dependency index list: which type each
// message-typed field and each method's request and answer refer to, as
// positions in the bindings' type list.
#ifndef VANTREL_PLATFORM_PROTOBUF_DEPENDENCY_INDEXES_H_
#define VANTREL_PLATFORM_PROTOBUF_DEPENDENCY_INDEXES_H_

#include <cstddef>

namespace vantrel::protobuf {

// The list holds five sub-lists of type-list positions, one after another, in
// this order, then the five places where they start, written in reverse: the
// list's last entry is where kFieldTypes starts, the one before it where
// kExtensionTargets starts, and so on. Sub-list k ends where sub-list k + 1
// starts; kMethodOutputTypes ends where the starts begin.
enum class DependencySubList : size_t {
  kFieldTypes = 0,         // each message-typed field's type, fields in file order
  kExtensionTargets = 1,   // the message each extension extends (none in this runtime)
  kExtensionTypes = 2,     // each extension's type (none in this runtime)
  kMethodInputTypes = 3,   // each method's request type, methods in file order
  kMethodOutputTypes = 4,  // each method's answer type, in the same order
};
inline constexpr size_t kDependencySubLists = 5;

// Where, in a list of `size` entries (at least kDependencySubLists), the start
// of `sub_list` is written.
constexpr size_t DependencyStartSlot(size_t size, DependencySubList sub_list) {
  return size - 1 - static_cast<size_t>(sub_list);
}

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_DEPENDENCY_INDEXES_H_
