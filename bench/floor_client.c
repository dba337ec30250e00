/* The floor: the least a correct client of the greeting must do. It connects to
 * 127.0.0.1:PORT, writes the HTTP/2 client preface, an empty SETTINGS frame, the
 * request's HEADERS and its one DATA frame, reads frames until a frame with
 * END_STREAM ends stream 1 (the trailers; it decodes no HPACK), and exits.
 * Nothing else: no name resolution, no threads, no allocation. Built
 * statically, it shows what process start-up and one exchange cost here.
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

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int port = atoi(argv[1]);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;

  size_t n = 0;
  memcpy(out, kPreface, 24);
  n += 24;
  n += frame_header(out + n, 0, 0x4, 0, 0); /* SETTINGS, empty */
  n += frame_header(out + n, sizeof kHeaderBlock, 0x1, 0x4, 1); /* HEADERS, END_HEADERS */
  memcpy(out + n, kHeaderBlock, sizeof kHeaderBlock);
  n += sizeof kHeaderBlock;
  static const unsigned char kMessage[] = {0, 0, 0, 0, 7, 0x0a, 5, 'W', 'o', 'r', 'l', 'd'};
  n += frame_header(out + n, sizeof kMessage, 0x0, 0x1, 1); /* DATA, END_STREAM */
  memcpy(out + n, kMessage, sizeof kMessage);
  n += sizeof kMessage;
  if (send(fd, out, n, MSG_NOSIGNAL) != (ssize_t)n) return 1;

  /* Read frames until HEADERS with END_STREAM on stream 1. */
  size_t have = 0;
  for (;;) {
    const ssize_t got = read(fd, in + have, sizeof in - have);
    if (got <= 0) return 1;
    have += (size_t)got;
    size_t at = 0;
    while (have - at >= 9) {
      const uint32_t len = ((uint32_t)in[at] << 16) | ((uint32_t)in[at + 1] << 8) | in[at + 2];
      if (have - at < 9 + len) break;
      const uint8_t type = in[at + 3], flags = in[at + 4];
      const uint32_t stream = (((uint32_t)in[at + 5] & 0x7f) << 24) | ((uint32_t)in[at + 6] << 16) |
                              ((uint32_t)in[at + 7] << 8) | in[at + 8];
      if (stream == 1 && (type == 0x1 || type == 0x0) && (flags & 0x1)) return 0;
      if (stream == 1 && type == 0x3) return 1; /* RST_STREAM */
      at += 9 + len;
    }
    memmove(in, in + at, have - at);
    have -= at;
    if (have == sizeof in) return 1;
  }
}
