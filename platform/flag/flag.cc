#include "platform/flag/flag.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/base/format.h"
#include "platform/base/no_destructor.h"
#include "platform/base/write_all.h"
#include "platform/flag/internal/listing.h"

namespace vantrel::flag {
namespace {

// A text option's word in the usage text; its zero value, the empty text, is
// never shown as a default.
constexpr std::string_view kTextTypeWord = "string";

[[noreturn]] void BadDeclaration(std::string_view format, std::string_view name) {
  (void)WriteAll(STDERR_FILENO, Format(format, {name}) + "\n");
  std::abort();
}

// How the process-wide set ends the process when memory runs out: a fixed
// line that needs none, and the status of a command line that cannot be read.
[[noreturn]] void OutOfMemory() {
  (void)WriteAll(STDERR_FILENO, "flag: out of memory\n");  // a failed write changes nothing
  _exit(2);
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

std::string* FlagSet::String(std::string_view name, std::string_view value, std::string_view usage) {
  if (name.empty() || name.front() == '-' || name.find('=') != std::string_view::npos) {
    BadDeclaration("flag %q cannot be parsed: its name is empty, begins with - or holds =", name);
  }
  auto before = options_.before_begin();
  for (auto it = options_.begin(); it != options_.end() && it->name <= name; before = it++) {
    if (it->name == name) BadDeclaration("flag redefined: %s", name);
  }
  Option& option = *options_.emplace_after(
      before, Option{std::string(name), std::string(usage), std::string(value), std::string(value)});
  return &option.value;
}

ParseResult FlagSet::Parse(std::span<const char* const> args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      if (arg.size() == 2) return {Outcome::kParsed, i + 1};  // "--" ends the options
      name.remove_prefix(1);
    }
    if (name[0] == '-' || name[0] == '=') return Fail(Format("bad flag syntax: %s", {arg}), i);
    ++i;
    std::optional<std::string_view> value;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    Option* option = Find(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        Write(Usage());
        return {Outcome::kHelp, i};
      }
      return Fail(Format("flag provided but not defined: -%s", {name}), i);
    }
    if (!value) {
      // The next argument is the value, whatever it looks like.
      if (i == args.size()) return Fail(Format("flag needs an argument: -%s", {name}), i);
      value = args[i++];
    }
    option->value.assign(*value);
  }
  return {Outcome::kParsed, i};
}

std::string FlagSet::Usage() const {
  std::string out = Format("Usage of %s:\n", {name_});
  for (const Option& option : options_) {
    std::optional<std::string_view> default_text;
    if (!option.default_value.empty()) default_text = option.default_value;
    internal::AppendListing(out, option.name, kTextTypeWord, option.usage, default_text);
  }
  return out;
}

ParseResult FlagSet::Fail(std::string_view message, size_t next) {
  std::string block(message);
  block += '\n';
  block += Usage();
  Write(block);
  return {Outcome::kError, next};
}

FlagSet::Option* FlagSet::Find(std::string_view name) {
  for (Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

void FlagSet::Write(std::string_view block) const {
  if (output_) {
    output_(block);
  } else {
    (void)WriteAll(STDERR_FILENO, block);  // a failed write changes nothing
  }
}

FlagSet& CommandLine() {
  // Never destroyed: the option values stay valid for whatever runs at exit.
  static NoDestructor<FlagSet> set;
  return *set;
}

std::string* String(std::string_view name, std::string_view value, std::string_view usage) {
  try {
    return CommandLine().String(name, value, usage);
  } catch (...) {
    OutOfMemory();  // only a failed allocation throws here
  }
}

void Parse(int argc, char** argv) {
  if (argc < 1) return;
  Outcome outcome = Outcome::kError;
  try {
    FlagSet& set = CommandLine();
    set.set_name(argv[0]);
    const char* const* first = argv + 1;
    outcome = set.Parse(std::span(first, static_cast<size_t>(argc - 1))).outcome;
  } catch (...) {
    OutOfMemory();  // only a failed allocation throws here
  }
  switch (outcome) {
    case Outcome::kParsed:
      return;
    case Outcome::kHelp:
      _exit(0);
    case Outcome::kError:
      _exit(2);
  }
  _exit(2);  // not reached: every outcome is handled above
}

}  // namespace vantrel::flag
