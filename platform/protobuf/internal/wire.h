// The binary wire format at its lowest level: varints, tags, field values, and
// encoding and decoding a record from its field table.
#ifndef VANTREL_PLATFORM_PROTOBUF_INTERNAL_WIRE_H_
#define VANTREL_PLATFORM_PROTOBUF_INTERNAL_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/protobuf/record_type.h"

namespace vantrel::protobuf::internal {

enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kBytes = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// What went wrong; the module's edge (codec.cc) turns it into the error text.
enum class WireError : uint8_t {
  kOk,
  kMalformed,    // cut short, bad field number or wire type, stray end-group
  kInvalidUtf8,  // a proto3 text that is not RFC 3629 UTF-8
};

// The error text of `e`, byte for byte as callers and peers match it: decoding
// errors carry the runtime's "proto:" prefix with a plain space; the UTF-8 error
// has none. kOk gives success.
Status ToStatus(WireError e);

size_t VarintSize(uint64_t v);
void AppendVarint(std::string& out, uint64_t v);

// One field as it stands in the input.
struct WireField {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  uint64_t scalar = 0;      // kVarint, kFixed32, kFixed64: the value
  std::string_view payload;  // kBytes: the content; kStartGroup: the fields inside the group
  std::string_view raw;      // the value's bytes exactly as received, after the tag
                             // (a group's through its end-group tag)
};

// Reads fields off the front of a byte string. Every read is bounded by the
// input; nothing is copied.
class WireReader {
 public:
  explicit WireReader(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}

  bool done() const { return p_ == end_; }

  // Reads the next field. Fails (kMalformed) on a tag, length or value cut short,
  // a field number of 0 or above 536870911, wire type 6 or 7, an end-group tag
  // that closes no group, or a group whose end-group tag is missing or names
  // another number. After a failure the reader is not to be used again.
  WireError Next(WireField& f);

  // Reads the next field as Next does, except that a group is not taken whole:
  // its start-group tag comes back as a field of type kStartGroup, the fields
  // inside it follow one by one, and its end-group tag comes back as a field of
  // type kEndGroup; neither has a payload or value bytes. The caller matches
  // the groups: this fails (kMalformed) only on a tag, length or value cut
  // short, or a field number of 0 or above 536870911, or wire type 6 or 7.
  // After a failure the reader is not to be used again.
  WireError NextToken(WireField& f);

 private:
  bool ReadVarint(uint64_t& v);
  bool ReadTag(uint32_t& number, WireType& type);
  bool SkipGroup(uint32_t number, const char** content_end);

  const char* p_;
  const char* end_;
};

// The size of `record`'s encoding. Stores the size into the record's sizeCache
// (and each sub-record's) with an atomic 32-bit store; a size above INT32_MAX is
// cached as 0, "no size".
size_t SizeRecord(const void* record, const RecordType& type);

// Appends the encoding of `record` to `out`: the set fields in ascending number
// order, then the kept unknown fields unchanged. Reads each sub-record's cached
// size, so SizeRecord must have run first. On kInvalidUtf8 `out` holds part of
// the encoding; the caller drops it.
WireError EncodeRecord(const void* record, const RecordType& type, std::string& out);

// Fills `record`, which the caller has reset, from `in`. A known field with its
// own wire type sets (last occurrence wins) or appends; any other field is kept
// in the record's unknownFields. The record keeps copies only.
WireError DecodeRecord(std::string_view in, void* record, const RecordType& type);

}  // namespace vantrel::protobuf::internal

#endif  // VANTREL_PLATFORM_PROTOBUF_INTERNAL_WIRE_H_
