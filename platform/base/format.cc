/*
 * Builds Format()'s result by appending each piece that FormatEach() emits to one string.
 */
#include "platform/base/format.h"

#include "platform/base/quote.h"

namespace vantrel {

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  // This is only a size hint: quoting and missing-argument marks can still make the string grow.
  size_t reserve = format.size();
  for (std::string_view a : args) reserve += a.size();
  out.reserve(reserve);
  FormatEach(format, args, [&out](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace vantrel
