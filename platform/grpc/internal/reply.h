// The reply of one unary call, read from what the server sends on its stream:
// header blocks, DATA bytes and the stream's end. Checks each part as gRPC over
// HTTP/2 requires and gives the single reply message and the call's outcome.
// No I/O and no clock: the transport feeds it, tests feed it directly.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_REPLY_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/grpc/internal/message_prefix.h"

namespace vantrel::grpc::internal {

class ReplyReader {
 public:
  // Largest header list, counted as HTTP/2 counts it: name + value + 32 per field.
  static constexpr size_t kMaxHeaderListSize = 16777216;

  // `max_message_size`: largest reply message payload accepted, in bytes.
  explicit ReplyReader(size_t max_message_size) : max_message_size_(max_message_size) {}

  // One header block: BeginHeaders, each field in wire order, EndHeaders with
  // the block's END_STREAM flag.
  void BeginHeaders();
  void Header(std::string_view name, std::string_view value);
  void EndHeaders(bool end_stream);
  // A DATA frame begins: fails the call (RST_STREAM PROTOCOL_ERROR) unless the
  // response headers have ended; once they have, it does nothing.
  void BeginData();
  // Bytes of the stream's DATA frames, in order, each frame after BeginData().
  void Data(std::string_view bytes);
  // END_STREAM on a DATA frame.
  void EndData();
  // RST_STREAM from the server with `error_code`.
  void Reset(uint32_t error_code);
  // The reply can go no further for a reason outside the stream (the
  // connection was lost, the client gave up); `status` becomes the outcome.
  void Abort(Status status);

  // True once the first header block has ended.
  bool headers_seen() const { return headers_seen_; }
  // True once the first reply message is complete and until TakeMessage().
  bool has_message() const { return message_.has_value(); }
  // The payload of the first reply message (after its 5-byte prefix).
  std::string TakeMessage();

  // True once the outcome is known; later input is ignored.
  bool done() const { return done_; }
  // When done(): OK after an OK status and exactly one message; the plain
  // error "EOF" for OK without a message; otherwise the call's error.
  const Status& outcome() const { return outcome_; }
  // When done() because a check failed while the stream may still be open:
  // the RST_STREAM error code the client must send (PROTOCOL_ERROR for a bad
  // header block, FRAME_SIZE_ERROR for an oversized one, CANCEL when the
  // client stops reading).
  std::optional<uint32_t> reset_code() const { return reset_code_; }
  // When done() because the server reset the stream: its error code.
  std::optional<uint32_t> server_reset() const { return server_reset_; }

 private:
  // What one header block said; cleared at the start of each block.
  struct Block {
    size_t size = 0;
    std::optional<Status> field_error;  // the first field that failed its check
    std::optional<int32_t> http_status;
    bool has_http_status = false;
    bool grpc_content_type = false;          // a gRPC content type was among the fields
    std::optional<std::string> content_type;  // the last other content type
    std::optional<uint32_t> grpc_status;
    std::string grpc_message;  // still percent-encoded
    int details_count = 0;
    std::string details;  // grpc-status-details-bin, base64-decoded
  };

  void Fail(Status status, std::optional<uint32_t> reset_code);
  void Finish();  // the stream ended after `block_` (trailers) or with no trailers
  Status CheckFirstBlock() const;
  Status BlockStatus() const;

  const size_t max_message_size_;
  Block block_;
  bool in_block_ = false;
  bool block_too_large_ = false;
  bool headers_seen_ = false;  // the first block has ended
  std::string encoding_;       // "grpc-encoding" of the reply

  // Message framing: the 5-byte prefix, then current_.length payload bytes.
  uint8_t prefix_[kMessagePrefixSize] = {};
  size_t prefix_size_ = 0;
  MessagePrefix current_;  // the prefix of the message being read, once whole
  std::string payload_;
  int messages_ = 0;
  std::optional<std::string> message_;

  bool done_ = false;
  Status outcome_;
  std::optional<uint32_t> reset_code_;
  std::optional<uint32_t> server_reset_;
};

}  // namespace vantrel::grpc::internal

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_REPLY_H_
