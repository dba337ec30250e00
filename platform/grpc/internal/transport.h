// The HTTP/2 client side of one connection on libnghttp2, with no I/O of its own:
// bytes from the server go in through Receive(), bytes for the server come out of
// TakeOutput(), and what happens to each call's stream comes out as events.
// The connection owns the socket, the thread and the clock; tests feed bytes.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_TRANSPORT_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_TRANSPORT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/status.h"
#include "platform/grpc/internal/h2.h"
#include "platform/grpc/internal/out_of_memory.h"
#include "vantrel/version.h"

struct nghttp2_session;

namespace vantrel::grpc::internal {

// The runtime's own name and version, sent as "user-agent".
inline constexpr std::string_view kUserAgent = "vantrel-grpc/" VANTREL_VERSION;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The header fields of a unary request, in the order the server sees them:
// ":method" POST, ":scheme" http, ":path" `method`, ":authority" `authority`,
// "content-type" application/grpc, "user-agent", "te" trailers and, when the
// call has a deadline, "grpc-timeout" for `time_left` (> 0).
HeaderList RequestHeaders(std::string_view method, std::string_view authority,
                          std::optional<std::chrono::nanoseconds> time_left);

// Something that happened to a call's stream.
struct StreamEvent {
  enum class Kind {
    kMessage,  // the first reply message is complete: `message` is its payload
    kEnd,      // the call's outcome is known: `status`; nothing more comes for `tag`
  };
  Kind kind;
  uint64_t tag;  // the call's tag given to StartStream
  std::string message;
  Status status;
  // kEnd through a RST_STREAM from the server: its error code.
  std::optional<uint32_t> server_reset;
  // kEnd for a request the server has not processed: refused with
  // REFUSED_STREAM or by its GOAWAY, or never sent. It may go out again.
  bool unprocessed = false;
};

class Transport {
 public:
  // A client session that has queued the client connection preface and an
  // empty SETTINGS frame. Fails only when libnghttp2 cannot allocate.
  static Result<std::unique_ptr<Transport>> Create();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Bytes for the server are handed out in batches of about this size; the
  // rest waits in the session.
  static constexpr size_t kMaxBufferedOutput = 65536;

  // Appends the bytes the session has queued for the server to `out`, up to
  // about kMaxBufferedOutput at a time. Fails with the connection's error
  // text when the session cannot produce them, and with ResourceExhausted
  // (the streams ended) when it has run out of memory.
  Status TakeOutput(std::string& out);

  // Hands bytes read from the server to the session. Checks first that the
  // server's first frame is SETTINGS. Fails, with the plain text that goes
  // inside "connection error: desc = %q", when the session can go no further:
  // "initial http2 frame from server is not a settings frame: KIND", or
  // ReadError() of the reason; with ResourceExhausted (the streams ended)
  // when it has run out of memory.
  Status Receive(std::string_view bytes);

  // "error reading server preface: REASON" before the server's first
  // SETTINGS, "error reading from server: REASON" after it.
  std::string ReadError(std::string_view reason) const;

  // True once the server's first SETTINGS frame has been taken in.
  bool settings_received() const { return settings_received_; }
  // True while the session still wants to read or write.
  bool alive() const;
  // Once !alive(): ReadError() of why the session ended ("EOF" after the
  // server's GOAWAY left nothing open).
  std::string EndReason() const;
  // True once the server has sent GOAWAY: no new stream can be opened.
  bool goaway_received() const { return goaway_.has_value(); }
  // True while a new stream may be opened: no GOAWAY either way, and stream
  // identifiers left.
  bool can_open_streams() const;
  // Once !alive(): true when the session ended because the server's GOAWAY
  // left no stream open, not for a fault of either side.
  bool drained() const { return goaway_.has_value() && session_error_.empty(); }
  // True once the server has ended a stream of the client's (END_STREAM or
  // RST_STREAM): the connection has served something.
  bool stream_ended() const { return stream_ended_; }

  // Opens the next stream with `headers` (HEADERS, END_HEADERS, no
  // END_STREAM), then sends `request`, a framed gRPC message, in DATA frames
  // of at most the server's frame size, the last with END_STREAM. The stream
  // shares `request` until it closes, so that the caller can send it again.
  // Events for the stream carry `tag`. Fails with Unavailable when no stream
  // can be opened (after a GOAWAY, or with stream identifiers used up), and
  // with ResourceExhausted when libnghttp2 runs out of memory; like
  // std::vector, throws std::bad_alloc when its own allocations fail.
  Result<int32_t> StartStream(uint64_t tag, const HeaderList& headers, std::shared_ptr<const std::string> request,
                              size_t max_message_size);

  // The client gives up on stream `id`: RST_STREAM CANCEL unless it has
  // ended already. No event follows for it.
  void CancelStream(int32_t id);

  // Ends every open stream with LossStatus(reason), as events.
  void FailStreams(std::string_view reason);
  // What a call ends with when the connection is lost for `reason`:
  // Unavailable `connection error: desc = "REASON"`, or "closing transport
  // due to: ..., received prior goaway: ..." after a GOAWAY with debug data.
  Status LossStatus(std::string_view reason) const;
  // What a call ends with when the server's GOAWAY refuses it: Unavailable
  // "stream refused by the server's GOAWAY: code: CODE, debug data: %q".
  Status GoawayRefusal() const;
  // Ends every open stream with `status`, as events.
  void AbortStreams(const Status& status);

  // The highest stream identifier the client has opened; 0 before any.
  int32_t last_stream_id() const { return last_stream_id_; }

  // The events since the last call, in order.
  std::vector<StreamEvent> TakeEvents() { return std::exchange(events_, {}); }

  // The number of streams still open.
  size_t open_streams() const { return streams_.size(); }

 private:
  struct Stream;
  friend struct Callbacks;

  Transport() = default;
  Status Feed(std::string_view bytes);
  Status Drain();  // serializes what the session has queued into output_
  // The session failed with `lib_error_code` while `doing` (reading from or
  // writing to the server): the error for Receive() or TakeOutput().
  // When the client ran out of memory (in a callback or in the library), it
  // ends the streams first, and the error is ResourceExhausted.
  Status SessionFailed(int lib_error_code, OutOfMemoryWhile doing);
  Stream* Find(int32_t stream_id);
  // Copies the next frame header's bytes from `bytes` at `pos` into head_,
  // moving `pos` past them; true once head_ holds a whole header.
  bool TakeFrameHeader(std::string_view bytes, size_t& pos);
  Stream* AwaitingHeaders(int32_t stream_id);  // an open stream of ours before its response headers, or null
  // Adds a frame to the header block it belongs to, if any; false once the
  // block has passed its limits, in bytes or in frames.
  bool CountHeaderBlock(const h2::FrameHeader& header);
  Status HeaderBlockTooLarge();  // ends the connection for it
  void Emit(Stream& stream);  // turns the reader's news into events and resets
  // Ends the requests that the session closed before their HEADERS went out,
  // once the library call that closed them has returned without a failure
  // of its own (a failure ends them with the rest).
  void EndDroppedStreams();
  void Remove(Stream* stream);
  std::string GoawayText() const;

  nghttp2_session* session_ = nullptr;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::vector<StreamEvent> events_;
  int32_t last_stream_id_ = 0;
  // Where the server's bytes stand in their frames: the current frame
  // header's bytes so far, or the payload bytes still to come.
  bool first_frame_ = true;  // the first frame's header has not been read yet
  uint8_t head_[h2::kFrameHeaderSize] = {};
  size_t head_size_ = 0;
  size_t payload_left_ = 0;
  struct HeaderBlock {
    size_t bytes;   // the frames' payloads so far
    size_t frames;
  };
  std::optional<HeaderBlock> block_;  // the header block under way, if one is
  bool settings_received_ = false;
  bool stream_ended_ = false;
  bool out_of_memory_ = false;  // a callback could not allocate
  bool streams_dropped_ = false;  // some stream waits for EndDroppedStreams()
  struct Goaway {
    uint32_t last_stream_id;
    uint32_t error_code;
    std::string debug_data;
  };
  std::optional<Goaway> goaway_;
  std::string session_error_;  // why the session ended itself, if it did
  std::string output_;         // serialized, not yet taken
};

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_TRANSPORT_H_
