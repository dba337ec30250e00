/* The floor: the least a correct client of the greeting must do. It connects to
 * 127.0.0.1:PORT, writes the HTTP/2 client preface, an empty SETTINGS frame, the
 * request's HEADERS and its one DATA frame, reads frames until a frame with
 * END_STREAM ends stream 1 (the trailers; it decodes no HPACK), and exits.
 * Nothing else: no name resolution, no threads, no allocation. Built
 * statically, it shows what process start-up and one exchange cost here.
 *
 * The same source, built with the FLOOR_* switches below (each rung keeps the
 * ones before it), gives a ladder from that floor towards what vantrel must do
 * besides, so that the benchmark can show what each duty costs on the machine
 * at hand. Linking glibc dynamically is the first rung and needs no switch.
 *   FLOOR_RESOLVE         the host name "localhost" goes through getaddrinfo
 *   FLOOR_SETTINGS_FIRST  the request waits for the server's first frame,
 *                         which must be SETTINGS, and acknowledges it
 *   FLOOR_GOAWAY          a GOAWAY is written and the socket closed at the end
 *   FLOOR_LOG             the outcome is one stamped line on standard error
 *   FLOOR_THREAD          the exchange runs on a second thread while the first
 *                         waits on a condition variable; after the trailers
 *                         the first logs, then has the second write the GOAWAY
 *                         and joins it; after a failure the second waits out
 *                         a one-second back-off while the process exits
 *
 * Usage: floor_client PORT        exit 0 after the trailers, 1 on any failure */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef FLOOR_RESOLVE
#include <netdb.h>
#endif
#ifdef FLOOR_LOG
#include <stdio.h>
#include <time.h>
#endif
#ifdef FLOOR_THREAD
#include <poll.h>
#include <pthread.h>
#endif

static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

/* HPACK, no Huffman: indexed fields where the static table has them, literal
 * fields without indexing otherwise. */
static const unsigned char kHeaderBlock[] = {
    0x83,                                                         /* :method: POST */
    0x86,                                                         /* :scheme: http */
    0x04, 28, '/', 'h', 'e', 'l', 'l', 'o', 'w', 'o', 'r', 'l', 'd', '.', 'G', 'r', 'e', 'e', 't',
    'e', 'r', '/', 'S', 'a', 'y', 'H', 'e', 'l', 'l', 'o',        /* :path */
    0x01, 15, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', ':', '0', '0', '0', '0', '0', /* :authority */
    0x0f, 0x10, 16, 'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o', 'n', '/', 'g', 'r', 'p', 'c',
    0x00, 2, 't', 'e', 8, 't', 'r', 'a', 'i', 'l', 'e', 'r', 's',
    0x00, 12, 'g', 'r', 'p', 'c', '-', 't', 'i', 'm', 'e', 'o', 'u', 't', 2, '1', 'S',
};

static unsigned char out[512];
static unsigned char in[1 << 16];
static size_t have; /* bytes in `in` */

static size_t frame_header(unsigned char* p, uint32_t len, uint8_t type, uint8_t flags, uint32_t stream) {
  p[0] = (unsigned char)(len >> 16);
  p[1] = (unsigned char)(len >> 8);
  p[2] = (unsigned char)len;
  p[3] = type;
  p[4] = flags;
  p[5] = (unsigned char)(stream >> 24);
  p[6] = (unsigned char)(stream >> 16);
  p[7] = (unsigned char)(stream >> 8);
  p[8] = (unsigned char)stream;
  return 9;
}

static int connect_to(const char* port) {
#ifdef FLOOR_RESOLVE
  struct addrinfo hints, *list;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  if (getaddrinfo("localhost", port, &hints, &list) != 0) return -1;
  const int fd = socket(list->ai_family, SOCK_STREAM, 0);
#else
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
#endif
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef FLOOR_RESOLVE
  const int ok = connect(fd, list->ai_addr, list->ai_addrlen) == 0;
  freeaddrinfo(list);
#else
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)atoi(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int ok = connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0;
#endif
  return ok ? fd : -1;
}

/* Reads frames until `done` says one ends the wait: 0 then, 1 on EOF, error or
 * a frame that fails the exchange. Frames before the one that ends it are
 * dropped; bytes after it stay in `in`. */
static int read_frames(int fd, int (*done)(uint8_t type, uint8_t flags, uint32_t stream)) {
  for (;;) {
    size_t at = 0;
    while (have - at >= 9) {
      const uint32_t len = ((uint32_t)in[at] << 16) | ((uint32_t)in[at + 1] << 8) | in[at + 2];
      if (have - at < 9 + len) break;
      const uint8_t type = in[at + 3], flags = in[at + 4];
      const uint32_t stream = (((uint32_t)in[at + 5] & 0x7f) << 24) | ((uint32_t)in[at + 6] << 16) |
                              ((uint32_t)in[at + 7] << 8) | in[at + 8];
      at += 9 + len;
      const int verdict = done(type, flags, stream);
      if (verdict >= 0) {
        memmove(in, in + at, have - at);
        have -= at;
        return verdict;
      }
    }
    memmove(in, in + at, have - at);
    have -= at;
    if (have == sizeof in) return 1;
    const ssize_t got = read(fd, in + have, sizeof in - have);
    if (got <= 0) return 1;
    have += (size_t)got;
  }
}

/* The trailers (END_STREAM on stream 1) end the exchange; RST_STREAM fails it. */
static int trailers(uint8_t type, uint8_t flags, uint32_t stream) {
  if (stream == 1 && (type == 0x1 || type == 0x0) && (flags & 0x1)) return 0;
  if (stream == 1 && type == 0x3) return 1;
  return -1;
}

#ifdef FLOOR_SETTINGS_FIRST
static int first_frame(uint8_t type, uint8_t flags, uint32_t stream) {
  (void)flags;
  (void)stream;
  return type == 0x4 ? 0 : 1;
}
#endif

#ifdef FLOOR_GOAWAY
static void goaway_and_close(int fd) {
  static const char kDebug[] = "client transport shutdown";
  unsigned char g[9 + 8 + sizeof kDebug - 1];
  frame_header(g, 8 + sizeof kDebug - 1, 0x7, 0, 0);
  memset(g + 9, 0, 8);
  g[12] = 1; /* last stream 1, NO_ERROR */
  memcpy(g + 17, kDebug, sizeof kDebug - 1);
  send(fd, g, sizeof g, MSG_NOSIGNAL);
  recv(fd, in, sizeof in, MSG_DONTWAIT); /* unread input would turn the close into a reset */
  close(fd);
}
#endif

/* Connects and makes the call; the socket, or -1 after any failure. */
static int exchange(const char* port) {
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  size_t n = 0;
  memcpy(out, kPreface, 24);
  n += 24;
  n += frame_header(out + n, 0, 0x4, 0, 0); /* SETTINGS, empty */
#ifdef FLOOR_SETTINGS_FIRST
  if (send(fd, out, n, MSG_NOSIGNAL) != (ssize_t)n || read_frames(fd, first_frame) != 0) return -1;
  n = frame_header(out, 0, 0x4, 0x1, 0); /* its acknowledgement */
#endif
  n += frame_header(out + n, sizeof kHeaderBlock, 0x1, 0x4, 1); /* HEADERS, END_HEADERS */
  memcpy(out + n, kHeaderBlock, sizeof kHeaderBlock);
  n += sizeof kHeaderBlock;
  static const unsigned char kMessage[] = {0, 0, 0, 0, 7, 0x0a, 5, 'W', 'o', 'r', 'l', 'd'};
  n += frame_header(out + n, sizeof kMessage, 0x0, 0x1, 1); /* DATA, END_STREAM */
  memcpy(out + n, kMessage, sizeof kMessage);
  n += sizeof kMessage;
  if (send(fd, out, n, MSG_NOSIGNAL) != (ssize_t)n) return -1;
  return read_frames(fd, trailers) == 0 ? fd : -1;
}

#ifdef FLOOR_LOG
static void log_line(const char* text) {
  const time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  char line[128];
  const int n = snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  if (write(2, line, (size_t)n) < 0) return;
}
#endif

#ifdef FLOOR_THREAD
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
static int outcome = -1; /* set by the exchange's thread: 0 or 1 */
static int closing;      /* set by the first thread after it has logged */

static void* io_thread(void* port) {
  const int fd = exchange(port);
  pthread_mutex_lock(&mu);
  outcome = fd < 0;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
  if (fd < 0) {
    poll(NULL, 0, 1000); /* the back-off before a next attempt */
    return NULL;
  }
  pthread_mutex_lock(&mu);
  while (!closing) pthread_cond_wait(&cv, &mu);
  pthread_mutex_unlock(&mu);
#ifdef FLOOR_GOAWAY
  goaway_and_close(fd);
#endif
  return NULL;
}
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 2;
#ifdef FLOOR_THREAD
  pthread_t thread;
  if (pthread_create(&thread, NULL, io_thread, argv[1]) != 0) return 1;
  pthread_mutex_lock(&mu);
  while (outcome < 0) pthread_cond_wait(&cv, &mu);
  pthread_mutex_unlock(&mu);
  const int failed = outcome;
#ifdef FLOOR_LOG
  log_line(failed ? "could not greet" : "Greeting: Hello World");
#endif
  if (failed) return 1;
  pthread_mutex_lock(&mu);
  closing = 1;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
  pthread_join(thread, NULL);
  return 0;
#else
  const int fd = exchange(argv[1]);
#ifdef FLOOR_GOAWAY
  if (fd >= 0) goaway_and_close(fd);
#endif
#ifdef FLOOR_LOG
  log_line(fd < 0 ? "could not greet" : "Greeting: Hello World");
#endif
  return fd < 0;
#endif
}
