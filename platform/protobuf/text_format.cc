#include "platform/protobuf/text_format.h"

#include <cstdint>
#include <vector>

#include "platform/base/hex.h"
#include "platform/base/utf8.h"
#include "platform/protobuf/internal/wire.h"
#include "platform/protobuf/message_type.h"

namespace vantrel::protobuf {
namespace {

using internal::WireType;

// One space between fields, in every rendering of this build.
constexpr char kSeparator = ' ';

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const utf8::Rune r = utf8::DecodeAt(s, i);
      if (r.width != 0) {
        out.append(s.substr(i, r.width));
        i += r.width;
        continue;
      }
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (b < 0x20 || b >= 0x7f) {
      out += "\\x";
      AppendHex(out, b, 2);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back('"');
}

class Renderer {
 public:
  explicit Renderer(std::string& out) : out_(out) {}

  void Record(const void* record, const RecordType& type) {
    for (const FieldLayout& f : type.fields) {
      switch (f.kind) {
        case FieldKind::kString:
        case FieldKind::kBytes: {
          const auto& s = MemberAt<std::string>(record, f.offset);
          if (s.empty()) break;
          Name(f.name);
          AppendQuoted(out_, s);
          break;
        }
        case FieldKind::kInt32: {
          const int32_t v = MemberAt<int32_t>(record, f.offset);
          if (v == 0) break;
          Name(f.name);
          out_ += std::to_string(v);
          break;
        }
        case FieldKind::kMessageList: {
          const void* list = &MemberAt<char>(record, f.offset);
          for (size_t i = 0, n = f.list->size(list); i < n; ++i) {
            Name(f.name);
            Nested([&] { Record(f.list->at(list, i), *f.element); });
          }
          break;
        }
      }
    }
    if (type.unknown_fields_offset >= 0) Unknown(MemberAt<std::string>(record, type.unknown_fields_offset));
  }

 private:
  void Name(std::string_view name) {
    if (!first_) out_.push_back(kSeparator);
    first_ = false;
    out_ += name;
    out_.push_back(':');
  }

  template <class F>
  void Nested(F body) {
    Open();
    body();
    Close();
  }
  void Open() {
    out_.push_back('{');
    first_ = true;
  }
  void Close() {
    first_ = false;
    out_.push_back('}');
  }

  void Fixed(uint64_t v, int digits) {
    out_ += "0x";
    AppendHex(out_, v, digits);
  }

  // One pass over the kept bytes, the open groups on a heap stack: decoding
  // keeps groups nested to any depth, so rendering them must not recurse. A
  // top-level field that does not parse, a group's contents included, is taken
  // back whole and ends the rendering.
  void Unknown(std::string_view bytes) {
    internal::WireReader reader(bytes);
    std::vector<uint32_t> open;  // the numbers of the open groups, innermost last
    size_t field_start = out_.size();
    bool first_at_field_start = first_;
    bool ok = true;
    while (ok && !reader.done()) {
      if (open.empty()) {
        field_start = out_.size();
        first_at_field_start = first_;
      }
      ok = UnknownToken(reader, open);
    }
    if (!ok || !open.empty()) {
      out_.resize(field_start);
      first_ = first_at_field_start;
    }
  }

  // Renders the next field, or opens or closes a group; false if the bytes do
  // not parse or an end-group tag does not close the innermost open group.
  bool UnknownToken(internal::WireReader& reader, std::vector<uint32_t>& open) {
    internal::WireField f;
    if (reader.NextToken(f) != internal::WireError::kOk) return false;
    if (f.type == WireType::kEndGroup) {
      if (open.empty() || open.back() != f.number) return false;
      open.pop_back();
      Close();
      return true;
    }
    Name(std::to_string(f.number));
    switch (f.type) {
      case WireType::kVarint: out_ += std::to_string(f.scalar); break;
      case WireType::kFixed32: Fixed(f.scalar, 8); break;
      case WireType::kFixed64: Fixed(f.scalar, 16); break;
      case WireType::kBytes: AppendQuoted(out_, f.payload); break;
      case WireType::kStartGroup:
        open.push_back(f.number);
        Open();
        break;
      case WireType::kEndGroup: break;  // closed above
    }
    return true;
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string TextQuote(std::string_view bytes) {
  std::string out;
  AppendQuoted(out, bytes);
  return out;
}

std::string TextString(const void* record, const RecordType& type) {
  std::string out;
  Renderer(out).Record(record, type);
  return out;
}

std::string TextString(const Message& view) {
  if (!view.IsValid()) return "";
  return TextString(view.record(), RecordTypeOf(view));
}

}  // namespace vantrel::protobuf
