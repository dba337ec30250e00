// A logger over an injectable clock and output; log.h's functions use the one
// that reads the system clock and writes to standard error.
#ifndef VANTREL_PLATFORM_LOG_INTERNAL_LOGGER_H_
#define VANTREL_PLATFORM_LOG_INTERNAL_LOGGER_H_

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include "platform/base/mutex.h"

namespace vantrel::log::internal {

class Logger {
 public:
  using Clock = std::time_t (*)();                // seconds since the epoch
  // Called under the lock with a whole line; when memory is too short to
  // assemble it, with the line as gathered in the logger's own buffer: whole
  // when it fits (kSpillSize bytes), else in parts in order. Failures are its own.
  using Output = void (*)(std::string_view line);

  // The size of the buffer that gathers a line when memory is short: one
  // pipe's atomic write (PIPE_BUF).
  static constexpr size_t kSpillSize = 4096;

  // Constant: a namespace-scope Logger needs no work before main and no
  // destructor at exit.
  constexpr Logger(Clock clock, Output output) : clock_(clock), output_(output) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Reads the clock, then hands the stamped line (log.h's Printf) to the output.
  void Printf(std::string_view format, std::initializer_list<std::string_view> args) EXCLUDES(mu_);

  // Formats the text, writes it as Printf does, then _exit(1).
  [[noreturn]] void Fatalf(std::string_view format, std::initializer_list<std::string_view> args) EXCLUDES(mu_);

 private:
  // Stamps the text of `format` and `args` with `now`, adds the missing
  // newline and writes the line whole.
  void Emit(std::time_t now, std::string_view format, std::initializer_list<std::string_view> args) EXCLUDES(mu_);
  // The same line gathered in `spill_` under one hold of the lock, for when
  // there is no memory to assemble it. Allocates nothing.
  void EmitPieces(std::string_view stamp, std::string_view format, std::initializer_list<std::string_view> args)
      EXCLUDES(mu_);

  Clock clock_;
  Output output_;
  Mutex mu_;  // held while one line is handed to `output_`
  char spill_[kSpillSize] GUARDED_BY(mu_) = {};
};

}  // namespace vantrel::log::internal

#endif  // VANTREL_PLATFORM_LOG_INTERNAL_LOGGER_H_
