// The "%q" form of a text, used wherever a message shows an outside text in double quotes.
#ifndef VANTREL_PLATFORM_BASE_QUOTE_H_
#define VANTREL_PLATFORM_BASE_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// `text` in double quotes: a backslash before '"' and '\\'; \a \b \f \n \r \t \v
// for those controls; \xNN for every other ASCII control and for each byte that
// is not part of valid UTF-8; \uNNNN or \UNNNNNNNN for other characters that
// cannot be printed (Unicode categories C and Z, the ASCII space excepted);
// every printable character unchanged.
std::string Quote(std::string_view text);

// Hands Quote(text) to `emit` piece by piece, in order, without building it:
// the quotes, runs of `text` as they stand, and each escape from a buffer on
// the stack. Allocates nothing, so a text can be quoted when memory has run out.
template <class Emit>
void QuoteEach(std::string_view text, Emit&& emit);

// True for a code point that Quote() writes unchanged.
bool IsPrintable(char32_t code_point);

// ---- implementation ----------------------------------------------------------

namespace internal {

// How Quote() writes the character that starts at `text[at]`: it covers
// `width` bytes of `text` (at least one), and is either printed as it stands
// (`size` 0) or replaced by the escape in the first `size` bytes of `escape`.
struct QuotedCharacter {
  size_t width;
  size_t size;
  char escape[10];  // the longest escape, "\UNNNNNNNN"
};
QuotedCharacter QuoteCharacterAt(std::string_view text, size_t at);

}  // namespace internal

template <class Emit>
void QuoteEach(std::string_view text, Emit&& emit) {
  emit(std::string_view("\""));
  size_t run = 0;  // the start of the run not yet handed out
  size_t at = 0;
  while (at < text.size()) {
    const internal::QuotedCharacter c = internal::QuoteCharacterAt(text, at);
    if (c.size != 0) {
      if (at > run) emit(text.substr(run, at - run));
      emit(std::string_view(c.escape, c.size));
      run = at + c.width;
    }
    at += c.width;
  }
  if (run < text.size()) emit(text.substr(run));
  emit(std::string_view("\""));
}

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_QUOTE_H_
