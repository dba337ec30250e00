// An owned file descriptor of a TCP socket: closed when the owner goes.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_SOCKET_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_SOCKET_H_

#include <unistd.h>

#include <utility>

namespace vantrel::grpc::internal {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    // A self-move must skip this, since Close() would close the descriptor and leave the socket
    // holding -1.
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  int fd() const { return fd_; }
  // Any negative descriptor counts as none, not only -1.
  bool valid() const { return fd_ >= 0; }
  void Close() {
    // Setting fd_ to -1 before closing makes a second Close(), or the destructor after it, do
    // nothing.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_SOCKET_H_
