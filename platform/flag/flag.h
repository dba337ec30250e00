// The command-line option set: text options with defaults, one parse over the
// arguments after the program's name, and the usage text. Nothing else configures
// the program: no environment, no files.
#ifndef VANTREL_PLATFORM_FLAG_FLAG_H_
#define VANTREL_PLATFORM_FLAG_FLAG_H_

#include <cstddef>
#include <forward_list>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::flag {

// How a parse ended.
enum class Outcome {
  kParsed,  // the options were read; the arguments from `next` on are left over
  kHelp,    // "-help" or "-h" (with or without "=value"): the usage text was written
  kError,   // the message line, then the usage text, was written
};

struct [[nodiscard]] ParseResult {
  Outcome outcome;
  size_t next;  // index of the first argument that the parse did not consume
};

// A named set of text options. Not thread-safe: declare and parse on one thread.
class FlagSet {
 public:
  // Receives each block the set writes: a usage text, or a message line followed
  // by the usage text, whole.
  using Output = std::function<void(std::string_view block)>;

  // An empty set named `name` that writes to standard error (a failed write is
  // ignored; a pipe without a reader raises SIGPIPE).
  explicit FlagSet(std::string name = {});
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // The name shown in "Usage of NAME:", byte for byte.
  const std::string& name() const { return name_; }
  void set_name(std::string_view name) { name_.assign(name); }

  // Sends what the set writes to `output` instead of standard error.
  void SetOutput(Output output) { output_ = std::move(output); }

  // The set's methods allocate for its texts: when memory runs out they throw
  // std::bad_alloc, as std::string does.

  // Declares a text option `name` whose value starts as `value` and is replaced
  // by each occurrence on the command line. Returns the value, which the set
  // owns and keeps at this address for its whole life. `usage` is the option's
  // line in the usage text. A name that is empty, begins with '-', holds '=' or
  // is already declared can never be parsed: that is a programming error, and
  // the process aborts with a message on standard error.
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);

  // Reads options from the front of `args` (the arguments after the program's
  // name): "-name=value", "-name value", with one dash or two. Parsing ends
  // before the first argument that is not an option ("-" and "" included) and
  // after "--"; the value of the last occurrence of an option wins. Any value is
  // taken, the empty text included. "help" and "h" are help requests unless
  // declared. Stops at the first failure:
  //   "bad flag syntax: ARG"                  three dashes, or '=' right after the dashes
  //   "flag provided but not defined: -NAME"  a name not declared
  //   "flag needs an argument: -NAME"         the last argument is an option without '='
  // Users and scripts match these texts and the usage text exactly.
  ParseResult Parse(std::span<const char* const> args);

  // "Usage of NAME:\n" and then each option's listing, in byte order of names:
  //   "  -NAME string\n    \tUSAGE (default \"VALUE\")\n"
  // the default part only when the default is not empty, in Quote()'s form.
  std::string Usage() const;

 private:
  struct Option {
    std::string name;
    std::string usage;
    std::string default_value;
    std::string value;
  };

  ParseResult Fail(std::string_view message, size_t next);
  Option* Find(std::string_view name);
  void Write(std::string_view block) const;

  std::string name_;
  std::forward_list<Option> options_;  // in byte order of names; nodes never move
  Output output_;                      // empty: standard error
};

// The process-wide set, unnamed and holding no option until the program names
// it and declares its options. Made on first use and never destroyed, so the
// values it hands out stay valid until the process ends.
FlagSet& CommandLine();

// Declares a text option on CommandLine(); see FlagSet::String. When memory
// runs out, ends the process as Parse does.
std::string* String(std::string_view name, std::string_view value, std::string_view usage);

// Names CommandLine() after argv[0], byte for byte, and parses argv[1..argc).
// Returns only after a good parse. A help request ends the process at once with
// status 0 after the usage text; an error with status 2 after the message line
// and the usage text. With argc == 0 there is nothing to parse and the set keeps
// its empty name. When memory runs out, the process ends at once with status 2
// after the line "flag: out of memory", with nothing of the usage text; a
// program that wants its own line there installs its own std::new_handler.
void Parse(int argc, char** argv);

}  // namespace vantrel::flag

#endif  // VANTREL_PLATFORM_FLAG_FLAG_H_
