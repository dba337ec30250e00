// Keeps descriptors 0, 1 and 2 taken, so that no socket or file opened later
// lands on one of them.
#ifndef VANTREL_PLATFORM_BASE_STANDARD_DESCRIPTORS_H_
#define VANTREL_PLATFORM_BASE_STANDARD_DESCRIPTORS_H_

namespace vantrel {

// Opens /dev/null on each of standard input, output and error that the process
// was started without. Otherwise the first socket would take descriptor 2, and
// a log line meant for standard error would go to the server. Cannot fail: a
// descriptor that still cannot be opened stays closed.
void ReserveStandardDescriptors();

}  // namespace vantrel

#endif  // VANTREL_PLATFORM_BASE_STANDARD_DESCRIPTORS_H_
