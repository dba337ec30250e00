// printf-style formatting for the system's message texts, over text arguments only.
#ifndef VANTREL_PLATFORM_BASE_FORMAT_H_
#define VANTREL_PLATFORM_BASE_FORMAT_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/quote.h"

namespace vantrel {

// Fills `format` from `args` in order: "%s" and "%v" insert the next argument
// byte for byte, "%q" inserts it through Quote(), "%%" is one percent sign.
// Arguments are never read as formats. A verb without an argument left prints
// "%!v(MISSING)"; any other byte after "%" is copied as it stands.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);

// Hands Format()'s result to `emit` piece by piece, in order, without building
// it whole: runs of `format`, the arguments as they stand, and a "%q" argument
// through QuoteEach(). Allocates nothing, so a message can be written when
// memory has run out.
template <class Emit>
void FormatEach(std::string_view format, std::initializer_list<std::string_view> args, Emit&& emit);

// ---- implementation ----------------------------------------------------------

template <class Emit>
void FormatEach(std::string_view format, std::initializer_list<std::string_view> args, Emit&& emit) {
  auto next = args.begin();
  size_t run = 0;  // the start of the literal run not yet handed out
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    const char verb = format[i + 1];
    if (verb != '%' && verb != 's' && verb != 'v' && verb != 'q') {
      ++i;  // copied as it stands, with the run
      continue;
    }
    if (i > run) emit(format.substr(run, i - run));
    run = i + 2;
    ++i;
    if (verb == '%') {
      emit(std::string_view("%"));
    } else if (next == args.end()) {
      emit(std::string_view("%!"));
      emit(format.substr(i, 1));
      emit(std::string_view("(MISSING)"));
    } else if (verb == 'q') {
      QuoteEach(*next++, emit);
    } else {
      emit(*next++);
    }
  }
  if (run < format.size()) emit(format.substr(run));
}

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_FORMAT_H_
