// The "%q" form of a text, used wherever a message shows an outside text in double quotes.
#ifndef VANTREL_PLATFORM_BASE_QUOTE_H_
#define VANTREL_PLATFORM_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace vantrel {

// `text` in double quotes: a backslash before '"' and '\\'; \a \b \f \n \r \t \v
// for those controls; \xNN for every other ASCII control and for each byte that
// is not part of valid UTF-8; \uNNNN or \UNNNNNNNN for other characters that
// cannot be printed (Unicode categories C and Z, the ASCII space excepted);
// every printable character unchanged.
std::string Quote(std::string_view text);

// True for a code point that Quote() writes unchanged.
bool IsPrintable(char32_t code_point);

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_QUOTE_H_
