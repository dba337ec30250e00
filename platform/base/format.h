// printf-style formatting for the system's message texts, over text arguments only.
#ifndef VANTREL_PLATFORM_BASE_FORMAT_H_
#define VANTREL_PLATFORM_BASE_FORMAT_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace vantrel {

// Fills `format` from `args` in order: "%s" and "%v" insert the next argument
// byte for byte, "%q" inserts it through Quote(), "%%" is one percent sign.
// Arguments are never read as formats. A verb without an argument left prints
// "%!v(MISSING)"; any other byte after "%" is copied as it stands.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_FORMAT_H_
