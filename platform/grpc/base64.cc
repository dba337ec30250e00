/*
 * Encodes bytes as standard base64 with '=' padding and decodes it back. Decoding accepts text
 * with or without padding and rejects any character outside the alphabet, naming its byte offset.
 * Bits left over below the last whole byte are dropped rather than refused.
 */
#include "platform/grpc/internal/base64.h"

#include <cstdint>

namespace vantrel::grpc::internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  // Maps each alphabet character to its 6-bit value, in the order of kAlphabet; any other
  // character gives -1.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Status IllegalBase64(size_t at) { return Status::Plain("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string EncodeBase64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                       static_cast<uint8_t>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  // One or two bytes are left over. For "A" (0x41): (n>>18)&63 = 16 and (n>>12)&63 = 16, giving
  // "QQ==".
  if (const size_t left = in.size() - i; left > 0) {
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (left == 2) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // Padding is expected exactly when the length is a multiple of four.
  size_t data_length = text.size();
  if (text.size() % 4 == 0) {
    if (data_length > 0 && text[data_length - 1] == '=') --data_length;
    // The data_length % 4 == 3 check holds only when the first '=' was stripped. So a second '='
    // goes only together with a last one, and at most two are removed.
    if (data_length > 0 && text[data_length - 1] == '=' && data_length % 4 == 3) --data_length;
  }
  std::string out;
  // The + 2 makes room for the bytes of a final partial group.
  out.reserve(data_length / 4 * 3 + 2);
  uint32_t bits = 0;
  int pending = 0;
  for (size_t i = 0; i < data_length; ++i) {
    const int value = Base64Value(text[i]);
    // The offset reported is the character's index in `text`. In "QQ=" (length 3) no padding is
    // stripped, so the '=' fails at byte 2.
    if (value < 0) return IllegalBase64(i);
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++pending == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      pending = 0;
    }
  }
  // A lone last character carries fewer than eight bits: more was expected.
  if (pending == 1) return IllegalBase64(data_length);
  // Bits left over below the last whole byte are dropped, as lenient decoders do.
  if (pending == 2) {
    // Two characters carry 12 bits, and the top eight form the byte. "QQ" gives 16<<6|16 = 1040,
    // and 1040>>4 = 65, or 'A'.
    out.push_back(static_cast<char>(bits >> 4));
  } else if (pending == 3) {
    // Three characters carry 18 bits, which make two bytes; the low two bits are dropped.
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

}  // namespace vantrel::grpc::internal
