// Builds wire-format input from a readable tree instead of hex blobs:
//   Message({Len(1, "World"), VarintField(2, 7), Group(3, {Fixed32Field(1, 9)})})
#ifndef VANTREL_TESTS_PROTOBUF_WIRE_BUILDER_H_
#define VANTREL_TESTS_PROTOBUF_WIRE_BUILDER_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantrel::testing::wire {

// Base-128 varint: seven bits per byte, low bits first, high bit set on every byte but the last;
// 300 gives 0xAC 0x02, 0 a single zero byte, and UINT64_MAX ten bytes.
inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// Wire types used below: 0 varint, 1 fixed64, 2 length-delimited, 3 start group, 4 end group, 5
// fixed32.
inline std::string Tag(uint64_t number, int wire_type) { return Varint((number << 3) | static_cast<uint64_t>(wire_type)); }

inline std::string Message(std::initializer_list<std::string> fields) {
  std::string out;
  for (const auto& f : fields) out += f;
  return out;
}

// The length prefix counts payload bytes, not fields.
inline std::string Len(uint64_t number, std::string_view payload) {
  return Tag(number, 2) + Varint(payload.size()) + std::string(payload);
}
inline std::string VarintField(uint64_t number, uint64_t v) { return Tag(number, 0) + Varint(v); }
// Least significant byte first; bits above the requested width are dropped.
inline std::string LittleEndian(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
inline std::string Fixed32Field(uint64_t number, uint32_t v) { return Tag(number, 5) + LittleEndian(v, 4); }
inline std::string Fixed64Field(uint64_t number, uint64_t v) { return Tag(number, 1) + LittleEndian(v, 8); }
// Start and end tags share the number; with no fields the result is just the two tags.
inline std::string Group(uint64_t number, std::initializer_list<std::string> fields) {
  return Tag(number, 3) + Message(fields) + Tag(number, 4);
}

}  // namespace vantrel::testing::wire

#endif  // VANTREL_TESTS_PROTOBUF_WIRE_BUILDER_H_
