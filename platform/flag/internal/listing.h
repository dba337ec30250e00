// One option's entry in the usage text.
#ifndef VANTREL_PLATFORM_FLAG_INTERNAL_LISTING_H_
#define VANTREL_PLATFORM_FLAG_INTERNAL_LISTING_H_

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::flag::internal {

// Appends "  -NAME", then " TYPE_WORD" unless `type_word` is empty. If that much
// is at most 4 bytes, a tab follows and `usage` stands on the same line;
// otherwise "\n    \t" puts it on a line of its own. Then " (default %q)" with
// `default_text` when it is given, and a newline.
void AppendListing(std::string& out, std::string_view name, std::string_view type_word,
                   std::string_view usage, std::optional<std::string_view> default_text);

}  // namespace vantrel::flag::internal

#endif  // VANTREL_PLATFORM_FLAG_INTERNAL_LISTING_H_
