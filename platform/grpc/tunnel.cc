#include "platform/grpc/internal/tunnel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>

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

// Writes all of `bytes` to the non-blocking socket before `deadline`.
std::optional<std::string> SendAll(int fd, std::string_view bytes, Clock::time_point deadline, int wake_fd) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return "write: " + SystemErrorText(errno);
    if (Status wait = WaitFor(fd, POLLOUT, deadline, wake_fd); !wait.ok()) return wait.message();
  }
  return std::nullopt;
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
std::optional<std::string> ReadHead(int fd, std::string* head, Clock::time_point deadline, int wake_fd) {
  char peeked[kMaxResponseHead];
  for (;;) {
    if (Status wait = WaitFor(fd, POLLIN, deadline, wake_fd); !wait.ok()) return wait.message();
    const ssize_t n = ::recv(fd, peeked, kMaxResponseHead - head->size(), MSG_PEEK);
    if (n == 0) return "the proxy closed the connection before the end of its answer";
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return "read: " + SystemErrorText(errno);
    }
    const size_t had = head->size();
    head->append(peeked, static_cast<size_t>(n));
    const size_t end = HeadEnd(*head, had >= 2 ? had - 2 : 0);
    const size_t take = end == std::string::npos ? static_cast<size_t>(n) : end - had;
    head->resize(had + take);
    for (size_t taken = 0; taken < take;) {
      const ssize_t got = ::recv(fd, peeked, take - taken, 0);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return "read: " + (got == 0 ? std::string("EOF") : SystemErrorText(errno));
      }
      taken += static_cast<size_t>(got);
    }
    if (end != std::string::npos) return std::nullopt;
    if (head->size() >= kMaxResponseHead) return "the answer's head exceeds 8192 bytes";
  }
}

// Checks the status line "HTTP/1.x 200 ..." of `head`.
std::optional<std::string> CheckStatus(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 12 || (line.substr(0, 9) != "HTTP/1.1 " && line.substr(0, 9) != "HTTP/1.0 ") ||
      !IsStatusCode(line.substr(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
    return "malformed answer to CONNECT";
  }
  if (line.substr(9, 3) == "200") return std::nullopt;
  // The proxy's own words, as far as they are plain printable ASCII.
  std::string_view status = line.substr(9, 64);
  status = status.substr(0, std::find_if(status.begin(), status.end(),
                                         [](unsigned char c) { return c < 0x20 || c > 0x7e; }) -
                                status.begin());
  return "the proxy answered " + std::string(status);
}

}  // namespace

Status OpenTunnel(const Socket& socket, const Proxy& proxy, std::string_view dial_address,
                  std::chrono::steady_clock::time_point deadline, int wake_fd) {
  const std::string where = "proxy " + proxy.address + ": CONNECT: ";
  // The address goes into the request line and the Host header as it stands:
  // a space, control or non-ASCII byte could split or forge header lines.
  if (dial_address.empty() || !std::all_of(dial_address.begin(), dial_address.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f;
      })) {
    return Status::Plain(where + "the address holds bytes that an HTTP request line cannot carry");
  }
  std::string request;
  request.append("CONNECT ").append(dial_address).append(" HTTP/1.1\r\nHost: ").append(dial_address).append("\r\n");
  if (!proxy.credentials.empty()) {
    request.append("Proxy-Authorization: Basic ").append(EncodeBase64(proxy.credentials)).append("\r\n");
  }
  request.append("\r\n");
  std::optional<std::string> failure = SendAll(socket.fd(), request, deadline, wake_fd);
  if (failure) return Status::Plain(where + *failure);

  std::string head;
  if ((failure = ReadHead(socket.fd(), &head, deadline, wake_fd))) return Status::Plain(where + *failure);
  if ((failure = CheckStatus(head))) return Status::Plain(where + *failure);
  return Status();
}

}  // namespace vantrel::grpc::internal
