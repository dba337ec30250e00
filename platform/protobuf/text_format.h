// The single-line text format of a record, as String() gives it; no parser.
#ifndef VANTREL_PLATFORM_PROTOBUF_TEXT_FORMAT_H_
#define VANTREL_PLATFORM_PROTOBUF_TEXT_FORMAT_H_

#include <string>
#include <string_view>

#include "platform/protobuf/message.h"
#include "platform/protobuf/record_type.h"

namespace vantrel::protobuf {

// Renders `record` on one line: each set field in field-number order as
// `name:value`, then each kept unknown field in the order kept as `number:value`,
// separated by one space; no trailing newline; the empty text when nothing is
// set. Values: texts and bytes in double quotes (below), integers in decimal,
// sub-records as `{...}`. Unknown fields by wire type: a varint in unsigned
// decimal (`2:7`), fixed32 and fixed64 in hexadecimal with all their digits
// (`3:0x00000009`, `4:0x0000000000000001`), length-delimited as quoted bytes
// (`5:"ab"`), a group as `6:{...}` holding its fields, nested to any depth (in
// time linear in the kept bytes, without recursion). Kept bytes that do not
// parse (decoding never keeps such) end the rendering of unknown fields; the
// kept field they belong to, a group with all it holds, is left out whole.
//
// Quoting: `"` and `\` behind a backslash; \n \r \t; every other byte below
// 0x20, 0x7f and each byte that is not part of valid UTF-8 as \xNN (two hex
// digits); other characters, non-ASCII included, unchanged. Invalid UTF-8 is
// no error. Standard text-format readers read all of it back.
std::string TextString(const void* record, const RecordType& type);

// The same for a reflective view; the empty view renders as the empty text.
std::string TextString(const Message& view);

// `bytes` quoted as above, with the double quotes.
std::string TextQuote(std::string_view bytes);

}  // namespace vantrel::protobuf

#endif  // VANTREL_PLATFORM_PROTOBUF_TEXT_FORMAT_H_
