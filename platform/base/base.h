// The shared base of vantrel's platform layers:
//   status.h  Code, CodeName, Status (an RPC status or a plain error text)
//   result.h  Result<T>, a value or the Status that explains its absence
//   utf8.h    RFC 3629 validity and decoding
//   quote.h   Quote(), the "%q" form of a text
//   hex.h     AppendHex() and HexValue(), hexadecimal digits both ways
//   format.h  Format(), printf-style filling of message texts
//   write_all.h WriteAll(), a whole block to a file descriptor (standard error)
//   cleanup.h Cleanup, a clean-up step run when its scope ends
//   thread_annotations.h GUARDED_BY and the other lock annotations clang checks; ThreadRole
//   mutex.h   Mutex and MutexLock, the annotated lock, and waits on a condition variable
//   no_destructor.h NoDestructor<T>, a process-wide object never destroyed
//   out_of_memory_exit.h OutOfMemoryExit, a fixed line and an exit status when memory runs out
//   room.h    MakeRoom, room in a vector before pushes that must not fail
#ifndef VANTREL_PLATFORM_BASE_BASE_H_
#define VANTREL_PLATFORM_BASE_BASE_H_

#include "platform/base/cleanup.h"
#include "platform/base/format.h"
#include "platform/base/hex.h"
#include "platform/base/mutex.h"
#include "platform/base/no_destructor.h"
#include "platform/base/out_of_memory_exit.h"
#include "platform/base/quote.h"
#include "platform/base/result.h"
#include "platform/base/room.h"
#include "platform/base/status.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/utf8.h"
#include "platform/base/write_all.h"

#endif  // VANTREL_PLATFORM_BASE_BASE_H_
