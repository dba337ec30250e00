/*
 * Decodes the protobuf wire bytes of a status record, with field 1 an int32 code, field 2 a UTF-8
 * message and field 3 repeated details, each carrying a type URL and a value, and renders a record
 * as short text. WireReader holds the unread bytes, and each of its reads consumes from the front.
 * DecodeStatusRecord and DecodeAny loop over tags, read the fields they know and skip the rest,
 * and return no record at all when any read fails.
 */
#include "platform/grpc/internal/status_details.h"

#include "platform/base/quote.h"
#include "platform/base/utf8.h"

namespace vantrel::grpc::internal {
namespace {

// A cursor over protobuf wire bytes; every read fails cleanly at the end.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}

  bool done() const { return rest_.empty(); }

  bool Varint(uint64_t* value) {
    uint64_t result = 0;
    // Takes seven bits per byte, low group first; for example, bytes 0xAC 0x02 give 0x2C + (2 <<
    // 7) = 300.
    for (int i = 0; i < 10; ++i) {
      if (rest_.empty()) return false;
      const auto byte = static_cast<uint8_t>(rest_[0]);
      rest_.remove_prefix(1);
      result |= uint64_t{byte & 0x7fu} << (7 * i);
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;  // more than ten bytes: no 64-bit value is that long
  }

  bool Bytes(std::string_view* out) {
    uint64_t length = 0;
    // The length is checked against the bytes left, so a claimed length past the end fails instead
    // of reading beyond it.
    if (!Varint(&length) || length > rest_.size()) return false;
    *out = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }

  // Reads a field's tag; fails on field number 0 or a wire type that does not exist.
  bool Tag(uint32_t* field, uint32_t* wire_type) {
    uint64_t tag = 0;
    // Field numbers run from 1 to 2^29 - 1; for example, tag 0x12 gives field 2 with wire type 2.
    if (!Varint(&tag) || tag >> 3 == 0 || tag >> 3 > 536870911) return false;
    *field = static_cast<uint32_t>(tag >> 3);
    *wire_type = static_cast<uint32_t>(tag & 7);
    // Wire types 6 and 7 do not exist.
    return *wire_type <= 5;
  }

  // Skips the value of a field of `wire_type`; a group through its end tag.
  bool Skip(uint32_t field, uint32_t wire_type, int depth = 0) {
    uint64_t ignored;
    std::string_view bytes;
    switch (wire_type) {
      case 0: return Varint(&ignored);
      case 1: return Advance(8);
      case 2: return Bytes(&bytes);
      case 5: return Advance(4);
      case 3: {
        // Groups nested more than 100 deep fail, which bounds the recursion.
        if (depth > 100) return false;
        for (;;) {
          uint32_t inner_field, inner_type;
          if (!Tag(&inner_field, &inner_type)) return false;
          // An end-group tag must carry the number of the group it closes.
          if (inner_type == 4) return inner_field == field;
          if (!Skip(inner_field, inner_type, depth + 1)) return false;
        }
      }
      default: return false;  // an end-group tag that closes no group
    }
  }

 private:
  bool Advance(size_t n) {
    if (rest_.size() < n) return false;
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
};

bool ReadText(WireReader& reader, std::string* out, bool check_utf8) {
  std::string_view bytes;
  // The bytes are copied out only after the check passes, so a failed field leaves *out unchanged.
  if (!reader.Bytes(&bytes) || (check_utf8 && !utf8::IsValid(bytes))) return false;
  out->assign(bytes);
  return true;
}

std::optional<StatusRecord::Any> DecodeAny(std::string_view bytes) {
  StatusRecord::Any any;
  WireReader reader(bytes);
  while (!reader.done()) {
    uint32_t field, wire_type;
    if (!reader.Tag(&field, &wire_type)) return std::nullopt;
    bool ok;
    if (field == 1 && wire_type == 2) {
      ok = ReadText(reader, &any.type_url, /*check_utf8=*/true);
    } else if (field == 2 && wire_type == 2) {
      // An Any value holds arbitrary bytes, so it gets no UTF-8 check.
      ok = ReadText(reader, &any.value, /*check_utf8=*/false);
    } else {
      ok = reader.Skip(field, wire_type);
    }
    if (!ok) return std::nullopt;
  }
  return any;
}

}  // namespace

std::optional<StatusRecord> DecodeStatusRecord(std::string_view bytes) {
  StatusRecord record;
  WireReader reader(bytes);
  while (!reader.done()) {
    uint32_t field, wire_type;
    if (!reader.Tag(&field, &wire_type)) return std::nullopt;
    bool ok;
    if (field == 1 && wire_type == 0) {
      uint64_t value = 0;
      ok = reader.Varint(&value);
      record.code = static_cast<int32_t>(static_cast<uint32_t>(value));  // int32 keeps the low 32 bits
    } else if (field == 2 && wire_type == 2) {
      ok = ReadText(reader, &record.message, /*check_utf8=*/true);
    } else if (field == 3 && wire_type == 2) {
      std::string_view inner;
      ok = reader.Bytes(&inner);
      if (ok) {
        std::optional<StatusRecord::Any> any = DecodeAny(inner);
        ok = any.has_value();
        // Each field 3 appends one entry, in wire order, and a malformed one fails the whole
        // record.
        if (ok) record.details.push_back(std::move(*any));
      }
    } else {
      // Unknown fields, and known field numbers with an unexpected wire type, are skipped.
      ok = reader.Skip(field, wire_type);
    }
    if (!ok) return std::nullopt;
  }
  return record;
}

std::string StatusRecordText(const StatusRecord& record) {
  std::string out;
  auto field = [&out](std::string_view text) {
    if (!out.empty()) out.push_back(' ');
    out.append(text);
  };
  // Zero and empty fields are left out, so an empty record gives an empty string; for example,
  // code 5 with message "x" gives "code:5" followed by "message:" and the quoted text.
  if (record.code != 0) field("code:" + std::to_string(record.code));
  if (!record.message.empty()) field("message:" + Quote(record.message));
  for (const StatusRecord::Any& any : record.details) {
    std::string inner;
    if (!any.type_url.empty()) inner = "type_url:" + Quote(any.type_url);
    // A details entry with neither part set renders as "details:{}".
    if (!any.value.empty()) inner += (inner.empty() ? "value:" : " value:") + Quote(any.value);
    field("details:{" + inner + "}");
  }
  return out;
}

}  // namespace vantrel::grpc::internal
