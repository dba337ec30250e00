// Test support for the gRPC runtime's tests: HTTP/2 frames built from readable
// parts, the client's frames parsed back (header blocks decoded), and a server
// side on a loopback socket. Every wait is bounded.
#ifndef VANTREL_TESTS_GRPC_H2_PEER_H_
#define VANTREL_TESTS_GRPC_H2_PEER_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/grpc/internal/h2.h"

namespace vantrel::grpc::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6, kGoaway = 0x7,
                         kWindowUpdate = 0x8, kContinuation = 0x9;
inline constexpr uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;

inline std::string Uint32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One frame, exactly as given.
inline std::string Frame(uint8_t type, uint8_t flags, uint32_t stream_id, std::string_view payload = {}) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                  static_cast<char>(type), static_cast<char>(flags)};
  return out + Uint32(stream_id) + std::string(payload);
}

// One length-prefixed gRPC message.
inline std::string Message(std::string_view payload, uint8_t flag = 0) {
  return std::string(1, static_cast<char>(flag)) + Uint32(static_cast<uint32_t>(payload.size())) +
         std::string(payload);
}

// An HPACK integer with an N-bit prefix (RFC 7541, 5.1), the prefix bits zero.
inline std::string HpackInteger(size_t value, int prefix_bits) {
  const size_t max_prefix = (size_t{1} << prefix_bits) - 1;
  if (value < max_prefix) return std::string(1, static_cast<char>(value));
  std::string out(1, static_cast<char>(max_prefix));
  for (value -= max_prefix; value >= 128; value >>= 7) out.push_back(static_cast<char>(value % 128 + 128));
  out.push_back(static_cast<char>(value));
  return out;
}

// A literal header field without indexing, with a literal name (RFC 7541, 6.2.2):
// for fields the library's encoder refuses.
inline std::string LiteralField(std::string_view name, std::string_view value) {
  return std::string(1, '\0') + HpackInteger(name.size(), 7) + std::string(name) + HpackInteger(value.size(), 7) +
         std::string(value);
}

// The server's side of the header compression.
class Hpack {
 public:
  Hpack() { nghttp2_hd_deflate_new(&deflater_, 4096); }
  ~Hpack() { nghttp2_hd_deflate_del(deflater_); }
  Hpack(const Hpack&) = delete;
  Hpack& operator=(const Hpack&) = delete;

  std::string Encode(const Fields& fields) {
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    std::string out(nghttp2_hd_deflate_bound(deflater_, nva.data(), nva.size()), '\0');
    const ssize_t n = nghttp2_hd_deflate_hd(deflater_, reinterpret_cast<uint8_t*>(out.data()), out.size(), nva.data(),
                                            nva.size());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }

  // A whole header block in one HEADERS frame.
  std::string Headers(uint32_t stream, const Fields& fields, bool end_stream = false) {
    return Frame(kHeaders, kEndHeaders | (end_stream ? kEndStream : 0), stream, Encode(fields));
  }

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

inline const Fields kReplyHeaders = {{":status", "200"}, {"content-type", "application/grpc"}};
inline const Fields kOkTrailers = {{"grpc-status", "0"}};

// A frame the client sent, with its header block decoded.
struct SentFrame {
  uint8_t type;
  uint8_t flags;
  uint32_t stream_id;
  std::string payload;
  Fields fields;  // HEADERS only
};

// Splits what the client wrote (after the preface) into frames and decodes
// header blocks with one HPACK inflater, as the server does.
class ClientFrames {
 public:
  ClientFrames() { nghttp2_hd_inflate_new(&inflater_); }
  ~ClientFrames() { nghttp2_hd_inflate_del(inflater_); }
  ClientFrames(const ClientFrames&) = delete;
  ClientFrames& operator=(const ClientFrames&) = delete;

  // Every whole frame at the front of `bytes`, which loses them.
  std::vector<SentFrame> Take(std::string& bytes) {
    std::vector<SentFrame> frames;
    size_t pos = 0;
    while (bytes.size() - pos >= internal::h2::kFrameHeaderSize) {
      const internal::h2::FrameHeader h =
          internal::h2::ParseFrameHeader(reinterpret_cast<const uint8_t*>(bytes.data() + pos));
      if (bytes.size() - pos - internal::h2::kFrameHeaderSize < h.length) break;
      SentFrame f{h.type, h.flags, h.stream_id, bytes.substr(pos + internal::h2::kFrameHeaderSize, h.length), {}};
      pos += internal::h2::kFrameHeaderSize + h.length;
      if (f.type == kHeaders) f.fields = Inflate(f.payload);
      frames.push_back(std::move(f));
    }
    bytes.erase(0, pos);
    return frames;
  }

  std::vector<SentFrame> Parse(std::string bytes) {
    std::vector<SentFrame> frames = Take(bytes);
    EXPECT_TRUE(bytes.empty()) << "the client wrote part of a frame";
    return frames;
  }

 private:
  Fields Inflate(std::string_view block) {
    Fields fields;
    auto* in = reinterpret_cast<const uint8_t*>(block.data());
    size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      const ssize_t n = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
      if (n < 0) {
        ADD_FAILURE() << "bad header block";
        return fields;
      }
      in += n;
      left -= static_cast<size_t>(n);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        fields.emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                            std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(inflater_);
        return fields;
      }
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) return fields;
    }
  }
  nghttp2_hd_inflater* inflater_ = nullptr;
};

// A listening loopback socket; each accepted client becomes a Peer.
class Peer;
class FakeServer {
 public:
  FakeServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~FakeServer() { ::close(fd_); }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Bound but not listening refuses connections; Listen() starts accepting.
  void Listen() { EXPECT_EQ(::listen(fd_, 8), 0); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  Peer Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The server's end of one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  Peer(Peer&& other) noexcept : fd_(std::exchange(other.fd_, -1)), in_(std::move(other.in_)) {}
  // Closes this end (the client sees EOF) and takes `other`'s.
  Peer& operator=(Peer&& other) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    in_ = std::move(other.in_);
    eof_ = other.eof_;
    pending_ = std::move(other.pending_);
    return *this;
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads into the input buffer for at most `timeout`; false on EOF or timeout.
  bool Fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    in_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // The next frame from the client, or none when it closes or goes quiet.
  std::optional<SentFrame> ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    for (;;) {
      if (!pending_.empty()) {
        SentFrame f = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return f;
      }
      std::vector<SentFrame> got = frames_.Take(in_);
      pending_.insert(pending_.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
      if (!pending_.empty()) continue;
      if (!Fill(timeout)) return std::nullopt;
    }
  }

  // Reads the client preface and SETTINGS, sends SETTINGS and acknowledges.
  void Handshake() {
    while (in_.size() < kPreface.size() && Fill(std::chrono::seconds(5))) {
    }
    ASSERT_EQ(in_.substr(0, kPreface.size()), kPreface);
    in_.erase(0, kPreface.size());
    std::optional<SentFrame> settings = ReadFrame();
    ASSERT_TRUE(settings.has_value());
    ASSERT_EQ(settings->type, kSettings);
    Send(Frame(kSettings, 0, 0) + Frame(kSettings, kAck, 0));
  }

  // Reads frames until a request stream's DATA with END_STREAM; returns its
  // HEADERS frame and its body. Other frames are kept in `seen`.
  struct Request {
    uint32_t stream_id = 0;
    Fields fields;
    std::string body;
  };
  std::optional<Request> ReadRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    Request request;
    while (std::optional<SentFrame> f = ReadFrame(timeout)) {
      seen.push_back(*f);
      if (f->type == kHeaders) {
        request.stream_id = f->stream_id;
        request.fields = f->fields;
      } else if (f->type == kData) {
        request.body += f->payload;
        if (f->flags & kEndStream) return request;
      }
    }
    return std::nullopt;
  }

  // Every frame until the client closes (or `timeout` passes).
  std::vector<SentFrame> ReadUntilClose(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<SentFrame> frames;
    while (std::optional<SentFrame> f = ReadFrame(timeout)) frames.push_back(std::move(*f));
    return frames;
  }
  bool eof() const { return eof_; }

  Hpack hpack;
  std::vector<SentFrame> seen;

 private:
  int fd_ = -1;
  std::string in_;
  bool eof_ = false;
  ClientFrames frames_;
  std::vector<SentFrame> pending_;
};

inline Peer FakeServer::Accept(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return Peer(-1);
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Peer(fd);
}

}  // namespace vantrel::grpc::testing

#endif  // VANTREL_TESTS_GRPC_H2_PEER_H_
