// The process-wide logger: one date-and-time-stamped line per message on
// standard error, and a fatal variant that ends the process. No prefix, levels
// or source positions.
#ifndef VANTREL_PLATFORM_LOG_LOG_H_
#define VANTREL_PLATFORM_LOG_LOG_H_

#include <initializer_list>
#include <string_view>

namespace vantrel::log {

// Writes one line to standard error: the local date and time to the second
// ("2025/03/07 09:05:03 "), the text that Format() makes of `format` and `args`
// (arguments byte for byte: '%', newlines and zero bytes come out unchanged),
// and a newline unless the text ends with one. The line goes out in one
// write(2) under the logger's lock, so lines of different threads never mix.
// When memory is too short to assemble it, the line is gathered under the lock
// in a buffer of the logger's own, and still goes out whole: in one write(2)
// when it fits in 4 KiB, else in several in a row. Nothing is thrown.
// A failed write is ignored; a standard error that is a pipe without a reader
// ends the process by SIGPIPE.
void Printf(std::string_view format, std::initializer_list<std::string_view> args);

// Has the C library read the local time zone now rather than at the first
// line, so that stamping a line later needs no memory. False when memory ran
// out while it read the zone: glibc would then stamp every line of the run as
// if the zone were UTC, without a sign. Without this call, the first line reads
// the zone.
[[nodiscard]] bool LoadTimeZone();

// Writes the line as Printf does, then ends the process at once with status 1,
// whatever the write gave. Nothing else runs: no atexit handler, no static
// destructor, no flushing of stdio buffers.
[[noreturn]] void Fatalf(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace vantrel::log

#endif  // VANTREL_PLATFORM_LOG_LOG_H_
