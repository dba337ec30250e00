// An LD_PRELOAD library that counts every allocation call of a process and
// makes a chosen one fail, for sweeping "out of memory at any allocation".
//
// It defines malloc, calloc, realloc, reallocarray, memalign, posix_memalign,
// aligned_alloc, valloc and pvalloc, and forwards each to glibc's own
// (__libc_malloc and its kin). free is glibc's and is not counted; neither is
// realloc(p, 0) with p set, which frees. glibc routes its own allocations
// through these symbols too, so what glibc allocates for the program
// (getaddrinfo, dlopen, stdio, ...) is counted and can fail as well.
//
// Settings, read from the environment at the first allocation:
//   VANTREL_FAIL_ALLOC_AT=N       the Nth allocation call (1-based, counted over
//                                 all threads) fails; unset or 0: count only
//   VANTREL_FAIL_ALLOC_MODE=M     once (default): only the Nth fails;
//                                 onward: the Nth and every later one fail
//   VANTREL_FAIL_ALLOC_REPORT=P   keep the report in file P (created or
//                                 truncated); unset: no report
// A failed call returns NULL with errno ENOMEM (posix_memalign returns ENOMEM).
//
// The report is a MAP_SHARED mapping of P, updated as things happen, so it
// holds whatever the process did up to its end, however it ended (exit,
// _exit, a signal). Its layout, little-endian, 4096 bytes
// (tests/oom/fail_alloc_report.py reads it):
//   off  size
//     0     8  magic "VTFAIL1\0"
//     8     8  allocations: allocation calls so far
//    16     8  failures: calls made to fail
//    24     8  failed_at: the number of the first failed call (0: none failed)
//    32     8  failed_size: the size it asked for
//    40     8  failed_offset: its return address minus its caller's load address
//    48    16  failed_function: "malloc", "calloc", ... (NUL-terminated)
//    64   256  failed_object: the shared object that made that call (dladdr's
//              dli_fname: a path for a library, argv[0] for the program)
//   320   128  failed_symbol: the symbol nearest below the call, if dladdr knows one
//   448     4  signal: the first of SIGSEGV, SIGBUS, SIGABRT caught (0: none)
//   452     4  signal_code: its si_code
//   456     8  signal_offset: signal_address minus signal_object's start
//   464   256  signal_object: for SIGSEGV and SIGBUS the object holding the
//              faulting instruction; for SIGABRT the object of the code that
//              called abort(); empty when not known (path from /proc/self/maps)
//   720   256  signal_failed_object: the object that made the last call made
//              to fail on the thread that got the signal; empty if none did
//   976  1024  signal_frames: the first frames at the signal, one
//              "object+0xoffset\n" line each, innermost first
//  2000     4  later_signal: a fatal signal that another thread got while the
//              first was being recorded (0: none)
// The signal handler records the first fatal signal and then lets it take its
// default course, so the process still ends by that signal. A thread that
// gets one meanwhile (two threads can run out of memory at once) waits for
// that end instead of ending the process by its own signal first.
//
// The hooks and the handler use no stdio and allocate nothing themselves:
// system calls, dladdr (hooks) or the unwinder and /proc/self/maps (handler,
// which takes no lock of the dynamic loader), and writes into the mapping. A
// thread-local flag forwards any allocation made while the library is at work
// straight to glibc, uncounted, so the library cannot recurse into itself; it
// is linked with -z now so that no lazy symbol binding runs inside a hook.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* ptr, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

#define REPORT_SIZE 4096
#define OBJECT_SIZE 256
#define FRAMES_SIZE 1024
#define MAX_FRAMES 24

struct report {
  char magic[8];
  _Atomic uint64_t allocations;
  _Atomic uint64_t failures;
  uint64_t failed_at;
  uint64_t failed_size;
  uint64_t failed_offset;
  char failed_function[16];
  char failed_object[OBJECT_SIZE];
  char failed_symbol[128];
  int32_t signal;
  int32_t signal_code;
  uint64_t signal_offset;
  char signal_object[OBJECT_SIZE];
  char signal_failed_object[OBJECT_SIZE];
  char signal_frames[FRAMES_SIZE];
  _Atomic int32_t later_signal;
};

_Static_assert(offsetof(struct report, allocations) == 8, "layout");
_Static_assert(offsetof(struct report, failed_function) == 48, "layout");
_Static_assert(offsetof(struct report, failed_object) == 64, "layout");
_Static_assert(offsetof(struct report, failed_symbol) == 320, "layout");
_Static_assert(offsetof(struct report, signal) == 448, "layout");
_Static_assert(offsetof(struct report, signal_offset) == 456, "layout");
_Static_assert(offsetof(struct report, signal_object) == 464, "layout");
_Static_assert(offsetof(struct report, signal_failed_object) == 720, "layout");
_Static_assert(offsetof(struct report, signal_frames) == 976, "layout");
_Static_assert(offsetof(struct report, later_signal) == 2000, "layout");
_Static_assert(sizeof(struct report) <= REPORT_SIZE, "layout");

// Until the first allocation maps the report file (or when there is none) the
// report lives here.
static struct report local_report;
static struct report* report = &local_report;

static uint64_t fail_at;  // 0: count only
static int fail_onward;

enum { kUnready, kStarting, kReady };
static _Atomic int state = kUnready;

// Set while the library works on its own behalf; allocations made then are
// glibc's business only. initial-exec: reaching it never allocates.
static _Thread_local int busy __attribute__((tls_model("initial-exec")));

// Where the last call made to fail on this thread came from.
static _Thread_local uintptr_t last_failed_caller __attribute__((tls_model("initial-exec")));

// ---- Small allocation-free helpers ----

static size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Copies `s` into `out` (of `size` bytes), cut to fit, NUL-terminated.
static void copy_text(char* out, size_t size, const char* s) {
  size_t i = 0;
  if (s != NULL) {
    for (; i + 1 < size && s[i] != '\0'; ++i) out[i] = s[i];
  }
  out[i] = '\0';
}

static int starts_with(const char* s, const char* prefix) {
  while (*prefix != '\0') {
    if (*s++ != *prefix++) return 0;
  }
  return 1;
}

static uint64_t parse_count(const char* s) {
  uint64_t n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) n = n * 10 + (uint64_t)(*s - '0');
  return n;
}

static size_t hex_text(char* out, uint64_t v) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// ---- Settings and the report file ----

static void apply_setting(const char* entry, const char** report_path) {
  if (starts_with(entry, "VANTREL_FAIL_ALLOC_AT=")) {
    fail_at = parse_count(entry + sizeof("VANTREL_FAIL_ALLOC_AT=") - 1);
  } else if (starts_with(entry, "VANTREL_FAIL_ALLOC_MODE=")) {
    fail_onward = strcmp(entry + sizeof("VANTREL_FAIL_ALLOC_MODE=") - 1, "onward") == 0;
  } else if (starts_with(entry, "VANTREL_FAIL_ALLOC_REPORT=")) {
    *report_path = entry + sizeof("VANTREL_FAIL_ALLOC_REPORT=") - 1;
  }
}

// The process's initial environment as the kernel keeps it, for an allocation
// made before glibc has set `environ` up (the dynamic loader's own).
static char initial_environment[16384];

static void read_settings(const char** report_path) {
  if (environ != NULL) {
    for (char** e = environ; *e != NULL; ++e) apply_setting(*e, report_path);
    return;
  }
  int fd = open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t used = 0;
  ssize_t got;
  while (used + 1 < sizeof(initial_environment) &&
         (got = read(fd, initial_environment + used, sizeof(initial_environment) - 1 - used)) > 0) {
    used += (size_t)got;
  }
  close(fd);
  initial_environment[used] = '\0';
  for (size_t at = 0; at < used; at += text_length(initial_environment + at) + 1) {
    apply_setting(initial_environment + at, report_path);
  }
}

static void start(void) {
  const char* report_path = NULL;
  read_settings(&report_path);
  memcpy(local_report.magic, "VTFAIL1", 8);
  if (report_path != NULL && report_path[0] != '\0') {
    int fd = open(report_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (ftruncate(fd, REPORT_SIZE) == 0) {
        void* map = mmap(NULL, REPORT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
          memcpy(map, &local_report, sizeof local_report);
          report = map;
        }
      }
      close(fd);
    }
  }
}

// Runs `start` exactly once, at the first allocation or at the constructor,
// whichever comes first (both happen before any second thread exists).
static void ensure_started(void) {
  if (atomic_load_explicit(&state, memory_order_acquire) == kReady) return;
  int expected = kUnready;
  if (atomic_compare_exchange_strong(&state, &expected, kStarting)) {
    ++busy;
    start();
    --busy;
    atomic_store_explicit(&state, kReady, memory_order_release);
    return;
  }
  while (atomic_load_explicit(&state, memory_order_acquire) != kReady) {
  }
}

// ---- The hooks ----

// Counts one allocation call; true when it is to fail. Records the first
// failed call's details: which function, which size, and who called.
static int counted_call_fails(const char* function, size_t size, const void* caller) {
  if (busy) return 0;
  ensure_started();
  uint64_t n = atomic_fetch_add_explicit(&report->allocations, 1, memory_order_relaxed) + 1;
  if (fail_at == 0 || n < fail_at || (n > fail_at && !fail_onward)) return 0;
  atomic_fetch_add_explicit(&report->failures, 1, memory_order_relaxed);
  last_failed_caller = (uintptr_t)caller;
  if (n == fail_at) {
    ++busy;
    report->failed_size = size;
    copy_text(report->failed_function, sizeof report->failed_function, function);
    Dl_info info;
    if (dladdr(caller, &info) != 0) {
      report->failed_offset = (uint64_t)((uintptr_t)caller - (uintptr_t)info.dli_fbase);
      copy_text(report->failed_object, sizeof report->failed_object, info.dli_fname);
      copy_text(report->failed_symbol, sizeof report->failed_symbol, info.dli_sname);
    }
    report->failed_at = n;  // last: a reader seeing it sees the rest
    --busy;
  }
  return 1;
}

#define CALLER __builtin_extract_return_addr(__builtin_return_address(0))

void* malloc(size_t size) {
  if (counted_call_fails("malloc", size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (counted_call_fails("calloc", count * size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
  if (ptr != NULL && size == 0) return __libc_realloc(ptr, size);  // a free
  if (counted_call_fails("realloc", size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(ptr, size);
}

void* reallocarray(void* ptr, size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return NULL;
  }
  if (ptr != NULL && bytes == 0) return __libc_realloc(ptr, bytes);
  if (counted_call_fails("reallocarray", bytes, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(ptr, bytes);
}

void* memalign(size_t alignment, size_t size) {
  if (counted_call_fails("memalign", size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

// glibc's aligned_alloc is memalign under another name.
void* aligned_alloc(size_t alignment, size_t size) {
  if (counted_call_fails("aligned_alloc", size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
  if (counted_call_fails("posix_memalign", size, CALLER)) return ENOMEM;
  int saved = errno;
  void* p = __libc_memalign(alignment, size);
  errno = saved;
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) {
  if (counted_call_fails("valloc", size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_valloc(size);
}

void* pvalloc(size_t size) {
  if (counted_call_fails("pvalloc", size, CALLER)) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_pvalloc(size);
}

// ---- Where a fatal signal came from ----

// abort()'s code, to find the frame that called it.
static uintptr_t abort_start, abort_end;

// Finds the mapping of /proc/self/maps that holds `address`: copies its path
// into `object` and sets `*start` to the address where that file is mapped
// from offset 0. Reads with read(2) only; no locks, no allocation. Returns 0
// when no named mapping holds it.
static int object_of(uintptr_t address, char* object, size_t object_size, uintptr_t* start) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  char line[512];
  size_t line_length = 0;
  int found = 0;
  ssize_t got;
  while (!found && (got = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got && !found; ++i) {
      if (buffer[i] != '\n') {
        if (line_length + 1 < sizeof line) line[line_length++] = buffer[i];
        continue;
      }
      line[line_length] = '\0';
      line_length = 0;
      // "start-end perms offset dev inode   path"
      const char* p = line;
      uintptr_t low = 0, high = 0, offset = 0;
      for (; *p != '-' && *p != '\0'; ++p) low = low * 16 + (uintptr_t)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
      if (*p == '-') ++p;
      for (; *p != ' ' && *p != '\0'; ++p) high = high * 16 + (uintptr_t)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
      if (address < low || address >= high) continue;
      while (*p == ' ') ++p;
      while (*p != ' ' && *p != '\0') ++p;  // permissions
      while (*p == ' ') ++p;
      for (; *p != ' ' && *p != '\0'; ++p) offset = offset * 16 + (uintptr_t)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
      for (int field = 0; field < 2; ++field) {  // device, inode
        while (*p == ' ') ++p;
        while (*p != ' ' && *p != '\0') ++p;
      }
      while (*p == ' ') ++p;
      if (*p == '\0') break;  // anonymous memory
      copy_text(object, object_size, p);
      *start = low - offset;
      found = 1;
    }
  }
  close(fd);
  return found;
}

struct frames {
  uintptr_t address[MAX_FRAMES];
  int count;
};

static _Unwind_Reason_Code collect_frame(struct _Unwind_Context* context, void* arg) {
  struct frames* frames = arg;
  int before_instruction = 0;
  uintptr_t ip = (uintptr_t)_Unwind_GetIPInfo(context, &before_instruction);
  if (ip == 0) return _URC_END_OF_STACK;
  // A return address points after the call; the call itself is a byte earlier.
  frames->address[frames->count++] = before_instruction ? ip : ip - 1;
  return frames->count == MAX_FRAMES ? _URC_END_OF_STACK : _URC_NO_REASON;
}

static void record_frames(const struct frames* frames, int first) {
  char* out = report->signal_frames;
  size_t used = 0;
  for (int i = first; i < frames->count; ++i) {
    char object[OBJECT_SIZE];
    uintptr_t start = 0;
    if (!object_of(frames->address[i], object, sizeof object, &start)) {
      copy_text(object, sizeof object, "?");
      start = 0;
    }
    size_t length = text_length(object);
    if (used + length + 1 + 2 + 16 + 1 + 1 > FRAMES_SIZE) break;
    memcpy(out + used, object, length);
    used += length;
    memcpy(out + used, "+0x", 3);
    used += 3;
    used += hex_text(out + used, frames->address[i] - start);
    out[used++] = '\n';
  }
  out[used] = '\0';
}

static void record_signal_object(uintptr_t address) {
  uintptr_t start = 0;
  if (object_of(address, report->signal_object, sizeof report->signal_object, &start)) {
    report->signal_offset = address - start;
  }
}

static void record_signal_failed_object(void) {
  uintptr_t start = 0;
  if (last_failed_caller != 0) {
    object_of(last_failed_caller, report->signal_failed_object, sizeof report->signal_failed_object, &start);
  }
}

static _Atomic int signal_taken;

static void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  ++busy;
  int expected = 0;
  if (!atomic_compare_exchange_strong(&signal_taken, &expected, 1)) {
    // Another thread's signal is being recorded, and will end the process.
    int none = 0;
    atomic_compare_exchange_strong(&report->later_signal, &none, sig);
    for (int i = 0; i < 500; ++i) {
      struct timespec pause = {.tv_sec = 0, .tv_nsec = 10 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  } else {
    report->signal_code = info->si_code;
    struct frames frames = {.count = 0};
    _Unwind_Backtrace(collect_frame, &frames);
    // The handler's own frames and the kernel's return trampoline come first:
    // start at the frame the signal interrupted.
    const ucontext_t* uc = context;
    uintptr_t interrupted = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
    int first = 0;
    while (first < frames.count && frames.address[first] != interrupted) ++first;
    if (first == frames.count) first = 0;
    if (sig == SIGABRT) {
      // The code that called abort() is the frame right after abort's own.
      for (int i = first; i + 1 < frames.count; ++i) {
        if (frames.address[i] >= abort_start && frames.address[i] < abort_end) {
          record_signal_object(frames.address[i + 1]);
          break;
        }
      }
    } else {
      record_signal_object(interrupted);
    }
    record_signal_failed_object();
    record_frames(&frames, first);
    report->signal = sig;
  }
  --busy;
  errno = saved_errno;
  // The default action ends the process: a fault faults again on return, and
  // a sent signal (abort's) is sent again, to arrive once this handler returns.
  struct sigaction default_action;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigaction(sig, &default_action, NULL);
  if (info->si_code <= 0) raise(sig);
}

static char alternate_stack[65536];

__attribute__((constructor)) static void fail_alloc_init(void) {
  ensure_started();
  ++busy;
  // glibc's own abort: a program built without PIE would give its own
  // stand-in for &abort.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  void* abort_code = libc != NULL ? dlsym(libc, "abort") : NULL;
  Dl_info info;
  const ElfW(Sym)* symbol = NULL;
  if (abort_code != NULL && dladdr1(abort_code, &info, (void**)&symbol, RTLD_DL_SYMENT) != 0 && symbol != NULL) {
    abort_start = (uintptr_t)info.dli_saddr;
    abort_end = abort_start + symbol->st_size;
  }
  // The main thread's handler runs on a stack of its own, so that a stack
  // overflow is still recorded.
  stack_t stack = {.ss_sp = alternate_stack, .ss_size = sizeof alternate_stack, .ss_flags = 0};
  sigaltstack(&stack, NULL);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGBUS, &action, NULL);
  sigaction(SIGABRT, &action, NULL);
  --busy;
}
