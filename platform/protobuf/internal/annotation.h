// Reading member annotations: `key:"value"` pairs, and the value of the "protobuf" key.
#ifndef VANTREL_PLATFORM_PROTOBUF_INTERNAL_ANNOTATION_H_
#define VANTREL_PLATFORM_PROTOBUF_INTERNAL_ANNOTATION_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::protobuf::internal {

// The value of `key` in an annotation made of `key:"value"` pairs separated by
// spaces, or nothing when the key is absent or the annotation is malformed
// before it. Values hold no escapes in this system; a backslash keeps the next
// byte inside the value.
constexpr std::optional<std::string_view> LookupAnnotation(std::string_view a, std::string_view key) {
  size_t i = 0;
  while (i < a.size()) {
    while (i < a.size() && a[i] == ' ') ++i;
    if (i == a.size()) break;
    const size_t key_start = i;
    while (i < a.size() && a[i] > ' ' && a[i] != ':' && a[i] != '"' && a[i] != 0x7f) ++i;
    if (i == key_start || i + 1 >= a.size() || a[i] != ':' || a[i + 1] != '"') return std::nullopt;
    const std::string_view name = a.substr(key_start, i - key_start);
    i += 2;
    const size_t value_start = i;
    while (i < a.size() && a[i] != '"') i += (a[i] == '\\') ? 2 : 1;
    if (i >= a.size()) return std::nullopt;
    if (name == key) return a.substr(value_start, i - value_start);
    ++i;
  }
  return std::nullopt;
}

// The parts of a "protobuf" annotation value such as "bytes,1,opt,name=name,proto3".
struct ProtobufTag {
  std::string_view wire;  // "bytes", "varint", ...
  uint32_t number = 0;
  bool repeated = false;  // label "rep"
  std::string_view name;  // from "name="
  bool proto3 = false;
};

inline constexpr uint32_t kMaxFieldNumber = 536870911;  // 2^29 - 1

// Parses the comma-separated value: wire kind, field number, label ("opt",
// "req" or "rep"), then options of which "name=" and "proto3" are used.
constexpr std::optional<ProtobufTag> ParseProtobufTag(std::string_view v) {
  ProtobufTag t;
  int part = 0;
  while (true) {
    const size_t comma = v.find(',');
    const std::string_view item = v.substr(0, comma);
    switch (part) {
      case 0:
        t.wire = item;
        break;
      case 1: {
        if (item.empty()) return std::nullopt;
        uint64_t n = 0;
        for (char c : item) {
          if (c < '0' || c > '9') return std::nullopt;
          n = n * 10 + static_cast<uint64_t>(c - '0');
          if (n > kMaxFieldNumber) return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        t.number = static_cast<uint32_t>(n);
        break;
      }
      case 2:
        if (item == "rep") {
          t.repeated = true;
        } else if (item != "opt" && item != "req") {
          return std::nullopt;
        }
        break;
      default:
        if (item.substr(0, 5) == "name=") t.name = item.substr(5);
        if (item == "proto3") t.proto3 = true;
        break;
    }
    ++part;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  if (part < 3 || t.wire.empty() || t.name.empty()) return std::nullopt;
  return t;
}

}  // namespace vantrel::protobuf::internal

#endif  // VANTREL_PLATFORM_PROTOBUF_INTERNAL_ANNOTATION_H_
