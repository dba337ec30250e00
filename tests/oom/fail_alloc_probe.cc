// A program for testing the allocation-failure library (fail_alloc.c): each
// scenario, named by the first argument, makes allocation calls or dies in a
// known way, and writes what it saw on standard output with write(2) only, so
// that its output adds no allocations of its own. It ends with _exit, as
// vantrel does. fail_alloc_test.py runs it.
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace {

// Results go through here so that no allocation is optimised away.
void* volatile sink;

void Say(const char* text) { (void)!write(1, text, strlen(text)); }

void SayResult(const char* function, const void* result, int error) {
  Say(function);
  if (result != nullptr) {
    Say(" ok\n");
  } else {
    Say(error == ENOMEM ? " null ENOMEM\n" : " null other\n");
  }
}

// An allocation function called once, with errno set as it leaves it.
struct Call {
  const char* name;
  void* (*allocate)();
};

void* volatile none = nullptr;  // realloc(none, n) is not folded into malloc(n)

// Each call in turn, its result said and freed.
template <size_t N>
void Each(const Call (&calls)[N]) {
  for (const Call& call : calls) {
    errno = 0;
    void* p = call.allocate();
    SayResult(call.name, p, errno);
    free(p);
  }
}

// One call of each allocation function, with frees and a freeing realloc in
// between, which are not counted. Every call is the caller's own, so a failed
// one is reported as made by this program.
void EachFunction() {
  Each({Call{"malloc", [] { return malloc(32); }}, Call{"calloc", [] { return calloc(4, 8); }}});
  errno = 0;
  void* p = realloc(none, 32);
  SayResult("realloc", p, errno);
  // A realloc that grows a block; on failure the block stays.
  errno = 0;
  void* grown = realloc(p, 4096);
  SayResult("realloc-grow", grown, errno);
  p = grown != nullptr ? grown : p;
  sink = realloc(p, 0);  // frees
  Each({
      Call{"reallocarray", [] { return reallocarray(none, 4, 8); }},
      Call{"memalign", [] { return memalign(64, 32); }},
      Call{"posix_memalign",
           [] {
             void* block = nullptr;
             const int rc = posix_memalign(&block, 64, 32);
             errno = rc;
             return rc == 0 ? block : nullptr;
           }},
      Call{"aligned_alloc", [] { return aligned_alloc(64, 64); }},
      Call{"valloc", [] { return valloc(32); }},
      Call{"pvalloc", [] { return pvalloc(32); }},
  });
}

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 20000;
std::atomic<long> nulls_seen{0};
pthread_barrier_t start_line;

void* AllocateMany(void*) {
  pthread_barrier_wait(&start_line);  // all at once
  long nulls = 0;
  for (int i = 0; i < kCallsPerThread; ++i) {
    void* p = malloc(16);
    if (p == nullptr) ++nulls;
    sink = p;
    free(p);
  }
  nulls_seen += nulls;
  return nullptr;
}

// Threads allocating at once; says how many NULLs they saw in all.
void Threads() {
  pthread_barrier_init(&start_line, nullptr, kThreads);
  pthread_t threads[kThreads];
  for (pthread_t& t : threads) {
    if (pthread_create(&t, nullptr, AllocateMany, nullptr) != 0) _exit(3);
  }
  for (pthread_t& t : threads) pthread_join(t, nullptr);
  char text[32];
  char* end = text + sizeof text;
  char* at = end;
  *--at = '\n';
  long n = nulls_seen;
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  Say("nulls ");
  (void)!write(1, at, static_cast<size_t>(end - at));
}

std::atomic<bool> done{false};

void* LookUpAddresses(void*) {
  Dl_info info;
  while (!done) sink = dladdr(reinterpret_cast<void*>(&Say), &info) != 0 ? info.dli_fbase : nullptr;
  return nullptr;
}

// Loads and unloads a library (allocations made by the dynamic loader, with its
// lock held) while another thread keeps asking it about addresses.
void LoadLibraries() {
  pthread_t other;
  bool started = pthread_create(&other, nullptr, LookUpAddresses, nullptr) == 0;
  for (int i = 0; i < 3; ++i) {
    void* library = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    Say(library != nullptr ? "dlopen ok\n" : "dlopen failed\n");
    if (library != nullptr) dlclose(library);
  }
  done = true;
  if (started) pthread_join(other, nullptr);
}

pthread_barrier_t together;

void* AbortTogether(void*) {
  pthread_barrier_wait(&together);
  abort();
}

void* FaultInLibcTogether(void*) {
  pthread_barrier_wait(&together);
  const char* volatile nothing = nullptr;
  sink = reinterpret_cast<void*>(strlen(nothing));
  return nullptr;
}

// Two threads die at once, one by abort() and one by a fault inside glibc.
void TwoCrashes() {
  pthread_barrier_init(&together, nullptr, 2);
  pthread_t a, b;
  if (pthread_create(&a, nullptr, AbortTogether, nullptr) != 0) return;
  if (pthread_create(&b, nullptr, FaultInLibcTogether, nullptr) != 0) return;
  pthread_join(a, nullptr);
  pthread_join(b, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "";
  if (strcmp(scenario, "nothing") == 0) {
    // Only what start-up allocates.
  } else if (strcmp(scenario, "each") == 0) {
    EachFunction();
  } else if (strcmp(scenario, "threads") == 0) {
    Threads();
  } else if (strcmp(scenario, "dlopen") == 0) {
    LoadLibraries();
  } else if (strcmp(scenario, "segv") == 0) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (strcmp(scenario, "segv-in-libc") == 0) {
    const char* volatile nothing = nullptr;
    sink = reinterpret_cast<void*>(strlen(nothing));
  } else if (strcmp(scenario, "abort") == 0) {
    abort();
  } else if (strcmp(scenario, "abort-in-libc") == 0) {
    // glibc's allocator finds a pointer it never gave out and aborts.
    char* p = static_cast<char*>(malloc(64));
    sink = p;
    char* volatile inside = p + 8;
    free(inside);
  } else if (strcmp(scenario, "strdup-then-segv-in-libc") == 0) {
    // glibc allocates for strdup; the crash that follows is in glibc too.
    char* copy = strdup("text");
    Say(copy != nullptr ? "strdup ok\n" : "strdup null\n");
    sink = copy;
    const char* volatile nothing = nullptr;
    sink = reinterpret_cast<void*>(strlen(nothing));
  } else if (strcmp(scenario, "two-crashes") == 0) {
    TwoCrashes();
  } else if (strcmp(scenario, "terminate") == 0) {
    throw std::bad_alloc();
  } else {
    Say("unknown scenario\n");
    _exit(2);
  }
  _exit(0);
}
