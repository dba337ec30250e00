// The date-and-time stamp that opens every log line.
#ifndef VANTREL_PLATFORM_LOG_INTERNAL_STAMP_H_
#define VANTREL_PLATFORM_LOG_INTERNAL_STAMP_H_

#include <cstddef>
#include <ctime>
#include <string>

namespace vantrel::log::internal {

// Length of the stamp through the year 9999.
inline constexpr size_t kStampSize = 20;

// Appends "YYYY/MM/DD HH:MM:SS " for `when` in the local zone (TZ honoured, as
// localtime_r reads it), every field zero-filled; the year grows wider only
// after 9999. A time that the calendar cannot hold (a year beyond int) stamps
// as "0000/00/00 00:00:00 ".
void AppendStamp(std::string& out, std::time_t when);

// The same stamp in `out`, which holds any stamp; returns its length.
// Allocates nothing itself; the C library reads the time zone on first use
// (see LoadTimeZone).
inline constexpr size_t kMaxStampSize = 32;
size_t FormatStamp(char (&out)[kMaxStampSize], std::time_t when);

// Has the C library read the local time zone and stamp the present time once,
// as the first FormatStamp would, so that stamps need no memory from then on.
// glibc reads the zone once and keeps what it got: when an allocation fails on
// the way it says nothing, leaves errno at ENOMEM, and takes the zone's offset
// as zero for the rest of the run. False in that case.
bool LoadTimeZone();

}  // namespace vantrel::log::internal

#endif  // VANTREL_PLATFORM_LOG_INTERNAL_STAMP_H_
