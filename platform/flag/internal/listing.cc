#include "platform/flag/internal/listing.h"

#include "platform/base/format.h"

namespace vantrel::flag::internal {

void AppendListing(std::string& out, std::string_view name, std::string_view type_word,
                   std::string_view usage, std::optional<std::string_view> default_text) {
  const size_t start = out.size();
  out += "  -";
  out += name;
  if (!type_word.empty()) {
    out += ' ';
    out += type_word;
  }
  // A short head (a one-letter option without a type word) keeps its usage on
  // the same line; anything longer lines the usage up on the next one.
  out += out.size() - start <= 4 ? "\t" : "\n    \t";
  out += usage;
  if (default_text) out += Format(" (default %q)", {*default_text});
  out += '\n';
}

}  // namespace vantrel::flag::internal
