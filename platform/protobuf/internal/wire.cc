/*
 * Sizes, encodes and decodes records through the field layouts of their RecordType, and reads
 * wire-format tokens. SizeRecord walks the fields recursively and stores each record's size in its
 * size cache; EncodeRecord takes sub-record lengths from that cache through CachedSize,
 * recomputing only when no positive size is cached. Decoding reads one field at a time with
 * WireReader, copies matching fields to their offsets, appends and recursively fills list
 * elements, and keeps every other field, groups included, as raw bytes in the unknown-fields
 * string when the type has one, dropping it otherwise. ToStatus turns each WireError into a
 * Status.
 */
#include "platform/protobuf/internal/wire.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/base/utf8.h"

namespace vantrel::protobuf::internal {
namespace {

// Sub-records nest only as deep as their types do; this bounds the recursion
// for a record type that contains itself, against hostile input.
constexpr int kMaxDepth = 100;

// The number goes above the three low bits of the wire type; field 1 as length-delimited gives (1
// << 3) | 2 = 10.
uint64_t Tag(uint32_t number, WireType type) { return (uint64_t{number} << 3) | static_cast<uint8_t>(type); }

// Only varint and length-delimited are produced, so a field arriving as fixed-width or as a group
// never matches its layout and is treated as unknown.
WireType WireTypeOf(FieldKind kind) {
  switch (kind) {
    case FieldKind::kInt32: return WireType::kVarint;
    case FieldKind::kString:
    case FieldKind::kBytes:
    case FieldKind::kMessageList: return WireType::kBytes;
  }
  return WireType::kBytes;
}

uint64_t LoadLittleEndian(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

const FieldLayout* FindField(const RecordType& type, uint32_t number) {
  for (const FieldLayout& f : type.fields) {
    if (f.number == number) return &f;
  }
  return nullptr;
}

// A sub-record's size as SizeRecord cached it; computed again when the type
// caches none or the cache says "no size".
size_t CachedSize(const void* record, const RecordType& type) {
  if (type.size_cache_offset >= 0) {
    const int32_t cached = std::atomic_ref<const int32_t>(MemberAt<int32_t>(record, type.size_cache_offset))
                               .load(std::memory_order_relaxed);
    // A stored 0 means an empty record or one larger than INT32_MAX, so both are sized again.
    if (cached > 0) return static_cast<size_t>(cached);
  }
  return SizeRecord(record, type);
}

WireError Decode(std::string_view in, void* record, const RecordType& type, int depth) {
  // depth grows by one per nested list element, so more than 100 levels fail as malformed.
  if (depth > kMaxDepth) return WireError::kMalformed;
  WireReader reader(in);
  WireField f;
  while (!reader.done()) {
    if (const WireError e = reader.Next(f); e != WireError::kOk) return e;
    const FieldLayout* field = FindField(type, f.number);
    if (field == nullptr || f.type != WireTypeOf(field->kind)) {
      if (type.unknown_fields_offset < 0) continue;
      auto& unknown = MemberAt<std::string>(record, type.unknown_fields_offset);
      // The tag is written again because raw holds only what follows it: the length prefix and
      // bytes, the varint, the fixed bytes, or a group's content through its end tag.
      AppendVarint(unknown, Tag(f.number, f.type));  // the shortest form, whatever came in
      unknown.append(f.raw);
      continue;
    }
    switch (field->kind) {
      case FieldKind::kString:
        // The check comes before the assign, so a rejected string is never stored; fields decoded
        // earlier stay filled.
        if (field->check_utf8 && !utf8::IsValid(f.payload)) return WireError::kInvalidUtf8;
        MemberAt<std::string>(record, field->offset).assign(f.payload);
        break;
      case FieldKind::kBytes:
        MemberAt<std::string>(record, field->offset).assign(f.payload);
        break;
      case FieldKind::kInt32:
        // Keeps the low 32 bits: -1, sent as the ten-byte varint of 2^64 - 1, comes back as -1.
        MemberAt<int32_t>(record, field->offset) = static_cast<int32_t>(f.scalar);
        break;
      case FieldKind::kMessageList: {
        // Each occurrence appends one element and fills it in place, while a repeated scalar or
        // string field keeps only its last occurrence.
        void* element = field->list->append(&MemberAt<char>(record, field->offset));
        if (const WireError e = Decode(f.payload, element, *field->element, depth + 1); e != WireError::kOk) {
          return e;
        }
        break;
      }
    }
  }
  return WireError::kOk;
}

}  // namespace

Status ToStatus(WireError e) {
  switch (e) {
    case WireError::kOk: return Status();
    case WireError::kMalformed: return Status::Plain("proto: cannot parse invalid wire-format data");
    case WireError::kInvalidUtf8: return Status::Plain("string field contains invalid UTF-8");
  }
  return Status::Plain("proto: cannot parse invalid wire-format data");
}

// Seven bits per byte: 127 takes 1 byte, 300 takes 2, and any value with bit 63 set takes 10.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Low groups first, each but the last with the high bit set: 300 is written as AC 02.
void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// A varint takes at most 10 bytes (64 bits in groups of 7). A varint that runs
// past 10 bytes, or whose 10th byte carries bits beyond the 64th, is rejected as
// malformed: no encoder writes one, and taking it would silently drop bits.
bool WireReader::ReadVarint(uint64_t& v) {
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    if (p_ == end_) return false;
    const auto b = static_cast<unsigned char>(*p_++);
    // Only bit 63 is left for the tenth byte, so any value above 1 there would overflow.
    if (i == 9 && b > 1) return false;
    result |= uint64_t{b & 0x7Fu} << (7 * i);
    if (b < 0x80) {
      v = result;
      return true;
    }
  }
  return false;
}

bool WireReader::ReadTag(uint32_t& number, WireType& type) {
  uint64_t v;
  if (!ReadVarint(v)) return false;
  const uint64_t n = v >> 3;
  const auto t = static_cast<uint8_t>(v & 7);
  if (n == 0 || n > kMaxFieldNumber || t > 5) return false;
  number = static_cast<uint32_t>(n);
  type = static_cast<WireType>(t);
  return true;
}

// Steps over the fields of a group whose start tag (of `number`) was just read,
// through its end-group tag. Nested groups must close in order; the stack of
// open groups lives on the heap, bounded by the input's length.
bool WireReader::SkipGroup(uint32_t number, const char** content_end) {
  std::vector<uint32_t> outer;
  // current is the group whose end tag is awaited; outer holds the groups that enclose it.
  uint32_t current = number;
  WireField f;
  while (true) {
    // Remembered before each token so that content_end points at the start of the closing end tag,
    // not past it.
    const char* field_start = p_;
    // NextToken, not Next, so a nested start or end tag comes back as a single token instead of
    // recursing.
    if (NextToken(f) != WireError::kOk) return false;
    if (f.type == WireType::kStartGroup) {
      outer.push_back(current);
      current = f.number;
    } else if (f.type == WireType::kEndGroup) {
      if (f.number != current) return false;
      if (outer.empty()) {
        *content_end = field_start;
        return true;
      }
      current = outer.back();
      outer.pop_back();
    }
  }
}

WireError WireReader::NextToken(WireField& f) {
  if (!ReadTag(f.number, f.type)) return WireError::kMalformed;
  const char* value_start = p_;
  f.scalar = 0;
  f.payload = {};
  switch (f.type) {
    case WireType::kVarint:
      if (!ReadVarint(f.scalar)) return WireError::kMalformed;
      break;
    case WireType::kFixed64:
    case WireType::kFixed32: {
      const int width = f.type == WireType::kFixed64 ? 8 : 4;
      if (end_ - p_ < width) return WireError::kMalformed;
      f.scalar = LoadLittleEndian(p_, width);
      p_ += width;
      break;
    }
    case WireType::kBytes: {
      uint64_t len;
      // The length is compared as uint64 against what remains, so a huge declared length cannot
      // wrap the pointer.
      if (!ReadVarint(len) || len > static_cast<uint64_t>(end_ - p_)) return WireError::kMalformed;
      f.payload = std::string_view(p_, len);
      p_ += len;
      break;
    }
    case WireType::kStartGroup:
    case WireType::kEndGroup:
      break;
  }
  f.raw = std::string_view(value_start, p_ - value_start);
  return WireError::kOk;
}

WireError WireReader::Next(WireField& f) {
  if (const WireError e = NextToken(f); e != WireError::kOk) return e;
  if (f.type == WireType::kEndGroup) return WireError::kMalformed;  // it closes no group
  if (f.type == WireType::kStartGroup) {
    const char* value_start = p_;
    const char* content_end;
    if (!SkipGroup(f.number, &content_end)) return WireError::kMalformed;
    // payload is the group's content without the end tag, raw the content with it; for group 5
    // holding one varint field, raw is payload plus the end tag's one byte.
    f.payload = std::string_view(value_start, content_end - value_start);
    f.raw = std::string_view(value_start, p_ - value_start);
  }
  return WireError::kOk;
}

size_t SizeRecord(const void* record, const RecordType& type) {
  size_t n = 0;
  for (const FieldLayout& f : type.fields) {
    const size_t tag_size = VarintSize(Tag(f.number, WireTypeOf(f.kind)));
    switch (f.kind) {
      case FieldKind::kString:
      case FieldKind::kBytes: {
        const size_t len = MemberAt<std::string>(record, f.offset).size();
        // Empty strings are omitted: "hi" in field 1 takes 1 tag byte + 1 length byte + 2 = 4
        // bytes.
        if (len != 0) n += tag_size + VarintSize(len) + len;
        break;
      }
      case FieldKind::kInt32: {
        const int32_t v = MemberAt<int32_t>(record, f.offset);
        // A negative value is sign-extended to 64 bits, so -1 in field 2 takes 1 + 10 = 11 bytes.
        if (v != 0) n += tag_size + VarintSize(static_cast<uint64_t>(int64_t{v}));
        break;
      }
      case FieldKind::kMessageList: {
        const void* list = &MemberAt<char>(record, f.offset);
        for (size_t i = 0, count = f.list->size(list); i < count; ++i) {
          // Every element counts, even an empty one (tag plus a 0 length byte), and sizing it also
          // fills its own cache.
          const size_t len = SizeRecord(f.list->at(list, i), *f.element);
          n += tag_size + VarintSize(len) + len;
        }
        break;
      }
    }
  }
  if (type.unknown_fields_offset >= 0) n += MemberAt<std::string>(record, type.unknown_fields_offset).size();
  if (type.size_cache_offset >= 0) {
    // The record's content does not change; only this cache is written, and
    // readers on other threads may size the same record at the same time.
    auto& cache = const_cast<int32_t&>(MemberAt<int32_t>(record, type.size_cache_offset));
    // A size above INT32_MAX stores 0, which CachedSize reads as no size.
    std::atomic_ref<int32_t>(cache).store(n <= INT32_MAX ? static_cast<int32_t>(n) : 0, std::memory_order_relaxed);
  }
  return n;
}

WireError EncodeRecord(const void* record, const RecordType& type, std::string& out) {
  for (const FieldLayout& f : type.fields) {
    const uint64_t tag = Tag(f.number, WireTypeOf(f.kind));
    switch (f.kind) {
      case FieldKind::kString:
      case FieldKind::kBytes: {
        const auto& s = MemberAt<std::string>(record, f.offset);
        if (s.empty()) break;
        // On invalid UTF-8, out may already hold this call's earlier bytes; MarshalAppend cuts it
        // back to where it started.
        if (f.check_utf8 && !utf8::IsValid(s)) return WireError::kInvalidUtf8;
        AppendVarint(out, tag);
        AppendVarint(out, s.size());
        out.append(s);
        break;
      }
      case FieldKind::kInt32: {
        const int32_t v = MemberAt<int32_t>(record, f.offset);
        if (v == 0) break;
        AppendVarint(out, tag);
        AppendVarint(out, static_cast<uint64_t>(int64_t{v}));
        break;
      }
      case FieldKind::kMessageList: {
        const void* list = &MemberAt<char>(record, f.offset);
        for (size_t i = 0, count = f.list->size(list); i < count; ++i) {
          const void* element = f.list->at(list, i);
          AppendVarint(out, tag);
          // The length comes from the cache SizeRecord left in the element, or is computed again
          // when none is cached.
          AppendVarint(out, CachedSize(element, *f.element));
          if (const WireError e = EncodeRecord(element, *f.element, out); e != WireError::kOk) return e;
        }
        break;
      }
    }
  }
  // Unknown bytes go after all known fields, so their order relative to the known fields is not
  // kept.
  if (type.unknown_fields_offset >= 0) out.append(MemberAt<std::string>(record, type.unknown_fields_offset));
  return WireError::kOk;
}

WireError DecodeRecord(std::string_view in, void* record, const RecordType& type) {
  return Decode(in, record, type, 0);
}

}  // namespace vantrel::protobuf::internal
