#include "platform/base/format.h"

#include "platform/base/quote.h"

namespace vantrel {

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  size_t reserve = format.size();
  for (std::string_view a : args) reserve += a.size();
  out.reserve(reserve);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (verb == 's' || verb == 'v' || verb == 'q') {
      if (next == args.end()) {
        out += "%!";
        out.push_back(verb);
        out += "(MISSING)";
      } else {
        if (verb == 'q') {
          out += Quote(*next);
        } else {
          out.append(*next);
        }
        ++next;
      }
    } else {
      out.push_back('%');
      out.push_back(verb);
    }
  }
  return out;
}

}  // namespace vantrel
