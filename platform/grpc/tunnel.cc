#include "platform/grpc/internal/tunnel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "platform/base/result.h"
#include "platform/grpc/internal/base64.h"
#include "platform/grpc/internal/syscall.h"

namespace vantrel::grpc::internal {
namespace {

// The proxy's answer to CONNECT up to its empty line; a longer head is refused.
constexpr size_t kMaxResponseHead = 8192;

// Three decimal digits, as an HTTP status code is written.
bool IsStatusCode(std::string_view code) {
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each step below fails with a Status whose message is the reason alone (a
// wait's as WaitFor gives it); OpenTunnel turns it into its plain error.

// Writes all of `bytes` to the non-blocking socket before `deadline`.
Status SendAll(int fd, std::string_view bytes, Clock::time_point deadline, int wake_fd) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::Plain("write: " + SystemErrorText(errno));
    if (Status wait = WaitFor(fd, POLLOUT, deadline, wake_fd); !wait.ok()) return wait;
  }
  return Status();
}

// Where the head in `bytes` ends (just past its empty line), searching from
// `from`; npos while it has not ended. Lines end in LF with an optional CR.
size_t HeadEnd(std::string_view bytes, size_t from) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// Reads the response head and nothing after it: the bytes are looked at with
// MSG_PEEK and only the head's own are taken, so whatever the proxy sends
// through the tunnel stays in the socket for the HTTP/2 layer.
Result<std::string> ReadHead(int fd, Clock::time_point deadline, int wake_fd) {
  std::string head;
  char peeked[kMaxResponseHead];
  for (;;) {
    if (Status wait = WaitFor(fd, POLLIN, deadline, wake_fd); !wait.ok()) return wait;
    const ssize_t n = ::recv(fd, peeked, kMaxResponseHead - head.size(), MSG_PEEK);
    if (n == 0) return Status::Plain("the proxy closed the connection before the end of its answer");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Status::Plain("read: " + SystemErrorText(errno));
    }
    const size_t had = head.size();
    head.append(peeked, static_cast<size_t>(n));
    const size_t end = HeadEnd(head, had >= 2 ? had - 2 : 0);
    const size_t take = end == std::string::npos ? static_cast<size_t>(n) : end - had;
    head.resize(had + take);
    for (size_t taken = 0; taken < take;) {
      const ssize_t got = ::recv(fd, peeked, take - taken, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return Status::Plain("read: " + (got == 0 ? std::string("EOF") : SystemErrorText(errno)));
      }
      taken += static_cast<size_t>(got);
    }
    if (end != std::string::npos) return head;
    if (head.size() >= kMaxResponseHead) return Status::Plain("the answer's head exceeds 8192 bytes");
  }
}

// Checks the status line "HTTP/1.x 200 ..." of `head`.
Status CheckStatus(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 12 || (line.substr(0, 9) != "HTTP/1.1 " && line.substr(0, 9) != "HTTP/1.0 ") ||
      !IsStatusCode(line.substr(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
    return Status::Plain("malformed answer to CONNECT");
  }
  if (line.substr(9, 3) == "200") return Status();
  // The proxy's own words, as far as they are plain printable ASCII.
  std::string_view status = line.substr(9, 64);
  status = status.substr(0, std::find_if(status.begin(), status.end(),
                                         [](unsigned char c) { return c < 0x20 || c > 0x7e; }) -
                                status.begin());
  return Status::Plain("the proxy answered " + std::string(status));
}

}  // namespace

Status OpenTunnel(const Socket& socket, const Proxy& proxy, std::string_view dial_address,
                  std::chrono::steady_clock::time_point deadline, int wake_fd) {
  auto fail = [&proxy](std::string_view reason) {
    return Status::Plain("proxy " + proxy.address + ": CONNECT: " + std::string(reason));
  };
  // The address goes into the request line and the Host header as it stands:
  // a space, control or non-ASCII byte could split or forge header lines.
  if (dial_address.empty() || !std::all_of(dial_address.begin(), dial_address.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f;
      })) {
    return fail("the address holds bytes that an HTTP request line cannot carry");
  }
  std::string request;
  request.append("CONNECT ").append(dial_address).append(" HTTP/1.1\r\nHost: ").append(dial_address).append("\r\n");
  if (!proxy.credentials.empty()) {
    request.append("Proxy-Authorization: Basic ").append(EncodeBase64(proxy.credentials)).append("\r\n");
  }
  request.append("\r\n");
  if (Status sent = SendAll(socket.fd(), request, deadline, wake_fd); !sent.ok()) return fail(sent.message());
  const Result<std::string> head = ReadHead(socket.fd(), deadline, wake_fd);
  if (!head.ok()) return fail(head.status().message());
  if (Status answer = CheckStatus(*head); !answer.ok()) return fail(answer.message());
  return Status();
}

}  // namespace vantrel::grpc::internal
