#include "platform/grpc/internal/transport.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

#include "platform/base/format.h"
#include "platform/base/room.h"
#include "platform/grpc/internal/h2.h"
#include "platform/grpc/internal/header_value.h"
#include "platform/grpc/internal/out_of_memory.h"
#include "platform/grpc/internal/reply.h"

namespace vantrel::grpc::internal {

struct Transport::Stream {
  Stream(uint64_t tag, std::shared_ptr<const std::string> request, size_t max_message_size)
      : tag(tag), request(std::move(request)), reader(max_message_size) {}

  uint64_t tag;
  int32_t id = 0;
  std::shared_ptr<const std::string> request;  // the framed message
  size_t sent = 0;                             // bytes of it handed to the session
  ReplyReader reader;
  bool ended = false;         // the kEnd event went out, or the client gave up
  bool unprocessed = false;   // refused by the server's GOAWAY, or never sent
  bool headers_sent = false;  // the request's HEADERS went out
  bool dropped = false;       // the session closed it before its HEADERS went out
};

namespace {

// Frames from the server are at most this large: the client's SETTINGS leave
// SETTINGS_MAX_FRAME_SIZE at its default.
constexpr size_t kMaxFrameSize = 16384;
// One header block from the server may hold this many bytes: a block is never
// larger than the header list it carries, whose limit is the reply's, and
// this leaves a margin for padding and priority data.
constexpr size_t kMaxHeaderBlockSize = ReplyReader::kMaxHeaderListSize + (1 << 20);
// It may come in as many frames as it has bytes, and in this many more: the
// 9-byte headers of empty CONTINUATION frames may add up to the block limit,
// which ends a flood of them after about two million frames.
constexpr size_t kMaxEmptyHeaderFrames = kMaxHeaderBlockSize / h2::kFrameHeaderSize;

// libnghttp2's own limits on what a server may send stay in force; these are
// the texts a user sees when one of them ends the connection.
std::string SessionErrorText(int lib_error_code, std::string_view library_message) {
  switch (lib_error_code) {
    case NGHTTP2_ERR_HEADER_COMP:
      return "http2: header block could not be decoded (HPACK error, or a header field over the 64 KiB limit)";
    case NGHTTP2_ERR_FLOODED:
      return "http2: the server flooded the connection with frames that need an answer";
    default:
      return "http2: " + std::string(library_message);
  }
}

}  // namespace

// libnghttp2's callbacks, as friends of Transport. Each runs its body through
// Guard: no exception may unwind through the library, so a failed allocation
// fails the session instead, and Receive() reports it.
struct Callbacks {
  static Transport& Self(void* user_data) { return *static_cast<Transport*>(user_data); }

  template <class Body>
  static int Guard(void* user_data, Body&& body) noexcept {
    try {
      return body(Self(user_data));
    } catch (...) {
      Self(user_data).out_of_memory_ = true;
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return Guard(user_data, [frame](Transport& self) {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      if (Transport::Stream* stream = self.Find(frame->hd.stream_id)) stream->reader.BeginHeaders();
      return 0;
    });
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                      const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
    return Guard(user_data, [&](Transport& self) {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      Transport::Stream* stream = self.Find(frame->hd.stream_id);
      if (stream == nullptr || stream->ended) return 0;
      stream->reader.Header(std::string_view(reinterpret_cast<const char*>(name), name_length),
                            std::string_view(reinterpret_cast<const char*>(value), value_length));
      // An oversized header list fails at once; the rest of the block is
      // still decoded by the session, to keep HPACK in step, but ignored.
      if (stream->reader.done()) self.Emit(*stream);
      return 0;
    });
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return Guard(user_data, [frame](Transport& self) {
      switch (frame->hd.type) {
        case NGHTTP2_SETTINGS:
          self.settings_received_ = true;
          return 0;
        case NGHTTP2_GOAWAY:
          self.goaway_ = Transport::Goaway{
              static_cast<uint32_t>(frame->goaway.last_stream_id), frame->goaway.error_code,
              std::string(reinterpret_cast<const char*>(frame->goaway.opaque_data), frame->goaway.opaque_data_len)};
          return 0;
        default:
          break;
      }
      Transport::Stream* stream = self.Find(frame->hd.stream_id);
      if (stream == nullptr) return 0;
      if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 || frame->hd.type == NGHTTP2_RST_STREAM) {
        self.stream_ended_ = true;
      }
      if (stream->ended) return 0;
      if (frame->hd.type == NGHTTP2_HEADERS) {
        stream->reader.EndHeaders((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0);
      } else if (frame->hd.type == NGHTTP2_DATA && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
        stream->reader.EndData();
      } else if (frame->hd.type == NGHTTP2_RST_STREAM) {
        stream->reader.Reset(frame->rst_stream.error_code);
      }
      self.Emit(*stream);
      return 0;
    });
  }

  static int OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length,
                         void* user_data) {
    return Guard(user_data, [&](Transport& self) {
      Transport::Stream* stream = self.Find(stream_id);
      if (stream == nullptr || stream->ended) return 0;
      stream->reader.Data(std::string_view(reinterpret_cast<const char*>(data), length));
      self.Emit(*stream);
      return 0;
    });
  }

  static int OnFrameNotSend(nghttp2_session*, const nghttp2_frame* frame, int lib_error_code, void* user_data) {
    return Guard(user_data, [&](Transport& self) {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      // The client's own header fields fail to compress only for want of
      // memory, which leaves the compression state unusable: the connection
      // is given up (Drain).
      if (lib_error_code == NGHTTP2_ERR_NOMEM || lib_error_code == NGHTTP2_ERR_HEADER_COMP) self.out_of_memory_ = true;
      Transport::Stream* stream = self.Find(frame->hd.stream_id);
      if (stream == nullptr || stream->ended) return 0;
      stream->unprocessed = true;
      stream->reader.Abort(self.out_of_memory_
                               ? OutOfMemoryStatus(OutOfMemoryWhile::kOpeningTheStream)
                               : Status(Code::kUnavailable, "transport: the stream could not be opened: " +
                                                                std::string(nghttp2_strerror(lib_error_code))));
      self.Emit(*stream);
      return 0;
    });
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
    return Guard(user_data, [&](Transport& self) {
      Transport::Stream* stream = self.Find(stream_id);
      if (stream == nullptr) return 0;
      if (!stream->ended) {
        if (self.goaway_ && static_cast<uint32_t>(stream_id) > self.goaway_->last_stream_id) {
          // The server's GOAWAY said it will not process this stream.
          stream->unprocessed = true;
          stream->reader.Abort(self.GoawayRefusal());
        } else if (!stream->headers_sent) {
          // The session dropped a request it never sent: why (no memory, or
          // the session is ending) is known once the library call returns.
          stream->unprocessed = true;
          stream->dropped = true;
          self.streams_dropped_ = true;
          return 0;
        } else {
          // The session reset the stream itself: the server broke a rule of
          // HTTP/2 on it (flow control, a frame on a closed stream).
          stream->reader.Abort(Status(h2::ResetStatusCode(error_code),
                                      "stream reset by the client with error code: " + h2::ErrorCodeName(error_code)));
        }
        self.Emit(*stream);
      }
      self.Remove(stream);
      return 0;
    });
  }

  static int OnError(nghttp2_session*, int lib_error_code, const char* message, size_t length, void* user_data) {
    return Guard(user_data, [&](Transport& self) {
      if (self.session_error_.empty()) {
        self.session_error_ = SessionErrorText(lib_error_code, std::string_view(message, length));
      }
      return 0;
    });
  }

  // The session's own GOAWAY tells why it ended the connection when no
  // other callback did (a header block it could not decode).
  static int OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return Guard(user_data, [frame](Transport& self) {
      if (frame->hd.type == NGHTTP2_HEADERS) {
        if (Transport::Stream* stream = self.Find(frame->hd.stream_id)) stream->headers_sent = true;
        return 0;
      }
      if (frame->hd.type == NGHTTP2_GOAWAY && self.session_error_.empty()) {
        self.session_error_ = frame->goaway.error_code == h2::kCompressionError
                                  ? SessionErrorText(NGHTTP2_ERR_HEADER_COMP, "")
                                  : "http2: connection error " + h2::ErrorCodeName(frame->goaway.error_code);
      }
      return 0;
    });
  }

  static int OnInvalidFrame(nghttp2_session*, const nghttp2_frame*, int lib_error_code, void* user_data) {
    return Guard(user_data, [lib_error_code](Transport& self) {
      if (self.session_error_.empty()) {
        self.session_error_ = SessionErrorText(lib_error_code, nghttp2_strerror(lib_error_code));
      }
      return 0;
    });
  }

  // Gives the request's bytes and, with the last of them, END_STREAM, so that
  // no empty DATA frame follows the message.
  static ssize_t ReadRequest(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* data_flags,
                             nghttp2_data_source* source, void*) {
    auto* stream = static_cast<Transport::Stream*>(source->ptr);
    const std::string& request = *stream->request;
    const size_t n = std::min(length, request.size() - stream->sent);
    std::memcpy(buffer, request.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == request.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

HeaderList RequestHeaders(std::string_view method, std::string_view authority,
                          std::optional<std::chrono::nanoseconds> time_left) {
  HeaderList headers;
  headers.reserve(8);
  headers.emplace_back(":method", "POST");
  headers.emplace_back(":scheme", "http");
  headers.emplace_back(":path", method);
  headers.emplace_back(":authority", authority);
  headers.emplace_back("content-type", "application/grpc");
  headers.emplace_back("user-agent", kUserAgent);
  headers.emplace_back("te", "trailers");
  if (time_left) headers.emplace_back("grpc-timeout", EncodeTimeout(*time_left));
  return headers;
}

Result<std::unique_ptr<Transport>> Transport::Create() {
  std::unique_ptr<Transport> transport(new Transport());
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return OutOfMemoryStatus(OutOfMemoryWhile::kCreatingTheConnection);
  }
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, &Callbacks::OnFrameNotSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::OnStreamClose);
  nghttp2_session_callbacks_set_error_callback2(callbacks, &Callbacks::OnError);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks, &Callbacks::OnInvalidFrame);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Callbacks::OnFrameSend);
  // The reply checks are ours, with our texts; libnghttp2 keeps its framing,
  // flow-control and safety limits.
  nghttp2_option_set_no_http_messaging(option, 1);
  // A gRPC server never pushes; pushed streams are refused on arrival.
  nghttp2_option_set_max_reserved_remote_streams(option, 0);
  // Header blocks are bounded by their bytes here (Transport::CountHeaderBlock):
  // the library's count of CONTINUATION frames, sized for full frames, would
  // refuse a legal block in small ones.
  nghttp2_option_set_max_continuations(option, kMaxHeaderBlockSize + kMaxEmptyHeaderFrames);
  const int rv = nghttp2_session_client_new2(&transport->session_, callbacks, transport.get(), option);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_option_del(option);
  if (rv != 0) return OutOfMemoryStatus(OutOfMemoryWhile::kCreatingTheConnection);
  // The client's SETTINGS frame is empty: every setting keeps its default.
  if (nghttp2_submit_settings(transport->session_, NGHTTP2_FLAG_NONE, nullptr, 0) != 0) {
    return OutOfMemoryStatus(OutOfMemoryWhile::kCreatingTheConnection);
  }
  return transport;
}

Transport::~Transport() { nghttp2_session_del(session_); }

Status Transport::TakeOutput(std::string& out) {
  Status status = Drain();
  if (out.empty()) {
    out.swap(output_);
  } else {
    out += output_;
    output_.clear();
  }
  return status;
}

Status Transport::Drain() {
  // What stays queued in the session counts against its flood limits (a
  // server that sends PINGs but never reads ends the connection there).
  while (output_.size() < kMaxBufferedOutput) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return SessionFailed(static_cast<int>(n), OutOfMemoryWhile::kWritingToServer);
    if (out_of_memory_) return SessionFailed(NGHTTP2_ERR_NOMEM, OutOfMemoryWhile::kWritingToServer);
    EndDroppedStreams();
    if (n == 0) return Status();
    output_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  return Status();
}

Status Transport::Receive(std::string_view bytes) {
  if (first_frame_) {
    // The server's first frame must be SETTINGS. Its header is read here,
    // before the session sees it, since the session would answer anything
    // else with texts of its own.
    size_t taken = 0;
    const bool whole = TakeFrameHeader(bytes, taken);
    bytes.remove_prefix(taken);
    if (!whole) return Status();
    first_frame_ = false;
    const h2::FrameHeader header = h2::ParseFrameHeader(head_);
    if (header.type != h2::kSettingsFrame) {
      return Status::Plain("initial http2 frame from server is not a settings frame: " + h2::FrameTypeName(header.type));
    }
    if ((header.flags & NGHTTP2_FLAG_ACK) != 0) {
      if (header.length != 0) return Status::Plain(ReadError("http2: SETTINGS acknowledgement with a payload"));
      // An acknowledgement of the client's SETTINGS counts as the server's
      // first SETTINGS. The session never sees it: it insists that the
      // server's own SETTINGS come first, and takes them when they do.
      settings_received_ = true;
    } else {
      if (Status status = Feed(std::string_view(reinterpret_cast<const char*>(head_), sizeof head_)); !status.ok()) {
        return status;
      }
      payload_left_ = header.length;
    }
  }

  // The bytes go to the session as they come, cut only before a DATA frame on
  // a stream whose response headers have not ended, which the session would
  // take for a connection error: that is the stream's fault alone.
  size_t fed = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (payload_left_ > 0) {
      const size_t skip = std::min(payload_left_, bytes.size() - pos);
      pos += skip;
      payload_left_ -= skip;
      continue;
    }
    if (!TakeFrameHeader(bytes, pos)) break;
    const h2::FrameHeader header = h2::ParseFrameHeader(head_);
    const auto stream_id = static_cast<int32_t>(header.stream_id);
    payload_left_ = header.length;
    // The frames before this one may matter: the session reads them first.
    const size_t frame_start = pos >= h2::kFrameHeaderSize ? pos - h2::kFrameHeaderSize : 0;
    if (!CountHeaderBlock(header)) {
      if (Status status = Feed(bytes.substr(fed, frame_start - fed)); !status.ok()) return status;
      return HeaderBlockTooLarge();
    }
    // A frame over the frame size is a connection error whatever it is: the
    // session's to judge.
    if (header.type != h2::kDataFrame || header.length > kMaxFrameSize || AwaitingHeaders(stream_id) == nullptr) {
      continue;
    }
    if (Status status = Feed(bytes.substr(fed, frame_start - fed)); !status.ok()) return status;
    fed = frame_start;
    Stream* stream = AwaitingHeaders(stream_id);
    if (stream == nullptr) continue;
    stream->reader.BeginData();
    Emit(*stream);
    // The reset goes out now and closes the stream in the session, which then
    // drops the frame as one on a closed stream.
    if (Status status = Drain(); !status.ok()) return status;
  }
  return Feed(bytes.substr(fed));
}

bool Transport::TakeFrameHeader(std::string_view bytes, size_t& pos) {
  const size_t take = std::min(bytes.size() - pos, h2::kFrameHeaderSize - head_size_);
  std::memcpy(head_ + head_size_, bytes.data() + pos, take);
  head_size_ += take;
  pos += take;
  if (head_size_ < h2::kFrameHeaderSize) return false;
  head_size_ = 0;
  return true;
}

bool Transport::CountHeaderBlock(const h2::FrameHeader& header) {
  if (header.type == h2::kHeadersFrame || header.type == h2::kPushPromiseFrame) {
    block_ = HeaderBlock{header.length, 1};
  } else if (header.type == h2::kContinuationFrame && block_) {
    block_->bytes += header.length;
    ++block_->frames;
  } else {
    return true;  // not part of a header block; the session judges the sequence
  }
  const bool within = block_->bytes <= kMaxHeaderBlockSize && block_->frames <= block_->bytes + kMaxEmptyHeaderFrames;
  if ((header.flags & h2::kEndHeadersFlag) != 0) block_.reset();
  return within;
}

Status Transport::HeaderBlockTooLarge() {
  // A connection error: the session says goodbye with ENHANCE_YOUR_CALM and
  // reads no more.
  session_error_ = "http2: header block too large, or in too many frames";
  if (const int rv = nghttp2_session_terminate_session(session_, h2::kEnhanceYourCalm); rv != 0) {
    return SessionFailed(rv, OutOfMemoryWhile::kReadingFromServer);
  }
  if (Status status = Drain(); !status.ok()) return status;
  return Status::Plain(ReadError(session_error_));
}

Transport::Stream* Transport::AwaitingHeaders(int32_t stream_id) {
  Stream* stream = Find(stream_id);
  return stream != nullptr && !stream->ended && !stream->reader.headers_seen() ? stream : nullptr;
}

Status Transport::Feed(std::string_view bytes) {
  if (bytes.empty()) return Status();
  const ssize_t n =
      nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (n < 0) return SessionFailed(static_cast<int>(n), OutOfMemoryWhile::kReadingFromServer);
  EndDroppedStreams();
  // The session answers at once (SETTINGS and PING acknowledgements, its own
  // GOAWAY); serializing that now also tells whether it wants to go on.
  if (Status status = Drain(); !status.ok()) return status;
  if (!goaway_ && nghttp2_session_want_read(session_) == 0) {
    // The session met a connection error and has queued its own GOAWAY.
    return Status::Plain(ReadError(session_error_.empty() ? "http2: connection error" : session_error_));
  }
  return Status();
}

std::string Transport::EndReason() const {
  return ReadError(session_error_.empty() ? "EOF" : std::string_view(session_error_));
}

std::string Transport::ReadError(std::string_view reason) const {
  return (settings_received_ ? "error reading from server: " : "error reading server preface: ") + std::string(reason);
}

bool Transport::can_open_streams() const { return nghttp2_session_check_request_allowed(session_) != 0; }

bool Transport::alive() const { return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0; }

Result<int32_t> Transport::StartStream(uint64_t tag, const HeaderList& headers,
                                       std::shared_ptr<const std::string> request, size_t max_message_size) {
  auto stream = std::make_unique<Stream>(tag, std::move(request), max_message_size);
  std::vector<nghttp2_nv> fields;
  fields.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    fields.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                                reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                                NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider;
  provider.source.ptr = stream.get();
  provider.read_callback = &Callbacks::ReadRequest;
  MakeRoom(streams_, 1);  // so that nothing can fail once the stream is open
  const int32_t id = nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), &provider, stream.get());
  if (id == NGHTTP2_ERR_NOMEM) return OutOfMemoryStatus(OutOfMemoryWhile::kOpeningTheStream);
  if (id < 0) return Status(Code::kUnavailable, "transport: cannot open a stream: " + std::string(nghttp2_strerror(id)));
  stream->id = id;
  last_stream_id_ = std::max(last_stream_id_, id);
  streams_.push_back(std::move(stream));
  return id;
}

void Transport::CancelStream(int32_t id) {
  Stream* stream = Find(id);
  if (stream == nullptr || stream->ended) return;
  stream->ended = true;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, h2::kCancel);
}

void Transport::FailStreams(std::string_view reason) { AbortStreams(LossStatus(reason)); }

Status Transport::LossStatus(std::string_view reason) const {
  std::string description = Format("connection error: desc = %q", {reason});
  if (goaway_ && !goaway_->debug_data.empty()) {
    description = "closing transport due to: " + description + ", received prior goaway: " + GoawayText();
  }
  return Status(Code::kUnavailable, std::move(description));
}

Status Transport::GoawayRefusal() const {
  return Status(Code::kUnavailable, "stream refused by the server's GOAWAY: " + GoawayText());
}

void Transport::AbortStreams(const Status& status) {
  for (const auto& stream : streams_) {
    if (stream->ended) continue;
    stream->reader.Abort(status);
    Emit(*stream);
  }
}

Status Transport::SessionFailed(int lib_error_code, OutOfMemoryWhile doing) {
  if (!out_of_memory_ && lib_error_code != NGHTTP2_ERR_NOMEM) {
    return Status::Plain(ReadError(SessionErrorText(lib_error_code, nghttp2_strerror(lib_error_code))));
  }
  // The client could not allocate, in a callback or in the library: the calls
  // end for that, not for the server.
  out_of_memory_ = true;
  AbortStreams(OutOfMemoryStatus(doing));
  return OutOfMemoryStatus(doing);
}

Transport::Stream* Transport::Find(int32_t stream_id) {
  for (const auto& stream : streams_) {
    if (stream->id == stream_id) return stream.get();
  }
  return nullptr;
}

void Transport::Emit(Stream& stream) {
  if (stream.ended) return;
  ReplyReader& reader = stream.reader;
  if (reader.has_message()) {
    MakeRoom(events_, 2);  // the message cannot be lost on the way
    events_.push_back(StreamEvent{StreamEvent::Kind::kMessage, stream.tag, reader.TakeMessage(), Status(), std::nullopt});
  }
  if (!reader.done()) return;
  const std::optional<uint32_t> server_reset = reader.server_reset();
  // The stream counts as ended only once its end is queued: when that fails
  // for want of memory, the stream is still there to be ended another way.
  events_.push_back(StreamEvent{StreamEvent::Kind::kEnd, stream.tag, std::string(), reader.outcome(), server_reset,
                                stream.unprocessed || server_reset == h2::kRefusedStream});
  stream.ended = true;
  if (std::optional<uint32_t> code = reader.reset_code()) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, *code);
  }
}

void Transport::EndDroppedStreams() {
  if (!std::exchange(streams_dropped_, false)) return;  // the usual case: a flag on every library call
  for (const auto& stream : streams_) {
    if (!stream->dropped || stream->ended) continue;
    stream->reader.Abort(Status(Code::kUnavailable, "transport: the stream could not be opened"));
    Emit(*stream);
  }
  std::erase_if(streams_, [](const auto& stream) { return stream->dropped && stream->ended; });
}

void Transport::Remove(Stream* stream) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [stream](const auto& s) { return s.get() == stream; });
  if (it != streams_.end()) streams_.erase(it);
}

std::string Transport::GoawayText() const {
  if (!goaway_) return std::string();
  return Format("code: %s, debug data: %q", {h2::ErrorCodeName(goaway_->error_code), goaway_->debug_data});
}

}  // namespace vantrel::grpc::internal
