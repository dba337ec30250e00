/*
 * Consumes one unary gRPC reply as HTTP/2 events arrive: header blocks through BeginHeaders,
 * Header and EndHeaders, body bytes through BeginData, Data and EndData, and peer resets or local
 * aborts through Reset and Abort. The first header block must carry the gRPC content type, or the
 * reply fails with a status built from its HTTP status. A later block must end the stream, and its
 * grpc-status fields decide the result. Data splits the body into prefixed messages and keeps at
 * most one. Fail and Finish set done_, after which every event is ignored, and they record the
 * result in outcome_ and reset_code_.
 */
#include "platform/grpc/internal/reply.h"

#include <algorithm>
#include <new>

#include "platform/base/format.h"
#include "platform/grpc/internal/base64.h"
#include "platform/grpc/internal/h2.h"
#include "platform/grpc/internal/header_value.h"
#include "platform/grpc/internal/http_status.h"
#include "platform/grpc/internal/message_prefix.h"
#include "platform/protobuf/status_record.h"

namespace vantrel::grpc::internal {
namespace {

// "application/grpc", alone or followed by "+" or ";" and more.
bool IsGrpcContentType(std::string_view value) {
  constexpr std::string_view kBase = "application/grpc";
  if (value.substr(0, kBase.size()) != kBase) return false;
  // Accepts "application/grpc+proto" or "application/grpc; charset=utf-8", but not a longer word
  // such as "application/grpcx".
  return value.size() == kBase.size() || value[kBase.size()] == '+' || value[kBase.size()] == ';';
}

Status Internal(std::string description) { return Status(Code::kInternal, std::move(description)); }

}  // namespace

void ReplyReader::BeginHeaders() {
  if (done_) return;
  // Each block starts from empty fields, so a trailer block never inherits the first block's
  // :status or content-type.
  block_ = Block();
  in_block_ = true;
}

void ReplyReader::Header(std::string_view name, std::string_view value) {
  if (done_ || !in_block_) return;
  // Each field counts its name and value plus 32 bytes; for example, "grpc-status: 0" costs 11 + 1
  // + 32 = 44.
  block_.size += name.size() + value.size() + 32;
  // The limit fails at once rather than at the block's end, and done_ then makes every later field
  // of the block return early.
  if (block_.size > kMaxHeaderListSize) {
    Fail(Internal("peer header list size exceeded limit"), h2::kFrameSizeError);
    return;
  }
  // A field that fails its check fails the block once it has ended; the first such field names the failure.
  auto field_error = [this](Status status) {
    if (!block_.field_error) block_.field_error = std::move(status);
  };
  if (name == ":status") {
    if (headers_seen_) return;  // judged in the first block only
    block_.has_http_status = true;
    // The common value needs no integer parsing.
    if (value == "200") {
      block_.http_status = 200;
      return;
    }
    Result<int32_t> number = ParseInt32(value);
    if (!number.ok()) {
      field_error(Internal("transport: malformed http-status: " + std::string(number.status().message())));
      return;
    }
    // Any parsed number is kept, even one that is no real HTTP status; CheckFirstBlock maps it to
    // a code later.
    block_.http_status = *number;
  } else if (name == "content-type") {
    // A reply may repeat the field: one gRPC content type among them marks it
    // as gRPC's, in whatever order they come.
    if (IsGrpcContentType(value)) {
      block_.grpc_content_type = true;
    } else {
      block_.content_type = std::string(value);
    }
  } else if (name == "grpc-status") {
    Result<int32_t> number = ParseInt32(value);
    if (!number.ok()) {
      field_error(Internal("transport: malformed grpc-status: " + std::string(number.status().message())));
      return;
    }
    // A repeated grpc-status overwrites the earlier one, so the last one in the block wins.
    block_.grpc_status = static_cast<uint32_t>(*number);
  } else if (name == "grpc-message") {
    block_.grpc_message = std::string(value);
  } else if (name == "grpc-encoding") {
    // encoding_ is a member outside block_, so it outlives the header block and is still known
    // when Data meets a compressed flag.
    encoding_ = std::string(value);
  } else if (name.ends_with("-bin")) {
    Result<std::string> decoded = DecodeBase64(value);
    if (!decoded.ok()) {
      field_error(Internal(Format("transport: malformed %s: %v", {name, decoded.status().message()})));
      return;
    }
    if (name == "grpc-status-details-bin") {
      // Only the last decoded copy is kept; the count lets BlockStatus tell whether there was
      // exactly one.
      ++block_.details_count;
      block_.details = std::move(*decoded);
    }
  }
  // Every other field is metadata, which nothing here reads.
}

void ReplyReader::EndHeaders(bool end_stream) {
  if (done_ || !in_block_) return;
  in_block_ = false;
  const bool first = !headers_seen_;
  headers_seen_ = true;
  // Only the first block may leave the stream open; any later block is accepted only as trailers
  // that end it.
  if (!first && !end_stream) {
    Fail(Internal("a HEADERS frame cannot appear in the middle of a stream"), h2::kProtocolError);
    return;
  }
  // A field error takes priority over the content-type check and names the first bad field.
  if (block_.field_error) {
    Fail(std::move(*block_.field_error), h2::kProtocolError);
    return;
  }
  if (first) {
    if (Status status = CheckFirstBlock(); !status.ok()) {
      Fail(std::move(status), h2::kProtocolError);
      return;
    }
  }
  // A first block that also ends the stream is a trailers-only reply, and its grpc-status decides
  // the result through Finish.
  if (end_stream) Finish();
}

Status ReplyReader::CheckFirstBlock() const {
  // With the gRPC content type, the HTTP status is not examined here, even when it is not 200.
  if (block_.grpc_content_type) return Status();
  // Not gRPC's reply: the HTTP status decides the code, and the description
  // lists what is wrong with the reply.
  Code code = Code::kInternal;
  std::string description;
  auto complain = [&description](std::string_view text) {
    if (!description.empty()) description += "; ";
    description += text;
  };
  if (!block_.has_http_status) {
    complain("malformed header: missing HTTP status");
  } else {
    // The code follows the HTTP status even for 200, while the description mentions only a status
    // other than 200.
    code = HttpStatusToCode(*block_.http_status);
    if (*block_.http_status != 200) {
      complain(Format("unexpected HTTP status code received from server: %s (%s)",
                      {std::to_string(*block_.http_status), ReasonPhrase(*block_.http_status)}));
    }
  }
  // This point is reached only without a gRPC content type, so content-type always adds a
  // complaint; for example, a 404 with text/html lists both complaints, joined by "; ".
  if (!block_.content_type) {
    complain("malformed header: missing HTTP content-type");
  } else {
    complain(Format("transport: received unexpected content-type %q", {*block_.content_type}));
  }
  return Status(code, std::move(description));
}

Status ReplyReader::BlockStatus() const {
  // Without grpc-status the code is kUnknown; for example, trailers holding only grpc-message "x"
  // yield Unknown with message "x".
  auto code = static_cast<Code>(block_.grpc_status.value_or(static_cast<uint32_t>(Code::kUnknown)));
  // grpc-message arrives percent-encoded; for example, "a%20b" becomes "a b".
  std::string message = PercentDecode(block_.grpc_message);
  // A status record that does not decode is ignored, as is one given twice.
  protobuf::StatusRecord record;
  if (block_.details_count == 1 && protobuf::DecodeStatusRecord(block_.details, record).ok()) {
    // A decoded record must agree with grpc-status; when it does, the record's message replaces
    // grpc-message.
    if (static_cast<uint32_t>(record.Code) != static_cast<uint32_t>(code)) {
      return Internal(Format("grpc-status-details-bin mismatch: grpc-status=%s, grpc-message=%q, grpc-status-details-bin=%s",
                             {std::to_string(static_cast<uint32_t>(code)), message, protobuf::StatusRecordText(record)}));
    }
    message = std::move(record.Message);
  }
  // An OK code drops any message.
  if (code == Code::kOk) return Status();
  return Status(code, std::move(message));
}

void ReplyReader::Finish() {
  // A prefix or payload still partly buffered when the trailers arrive means the last message was
  // cut short.
  if (prefix_size_ > 0) {
    Fail(Internal("unexpected EOF"), std::nullopt);
    return;
  }
  Status status = BlockStatus();
  // A unary call needs one message, so an OK status with no message becomes the plain error "EOF".
  if (status.ok() && messages_ == 0) status = Status::Plain("EOF");
  done_ = true;
  outcome_ = std::move(status);
}

void ReplyReader::BeginData() {
  // DATA is allowed only after the first header block.
  if (done_ || headers_seen_) return;
  Fail(Internal("transport: received a DATA frame before the response headers"), h2::kProtocolError);
}

void ReplyReader::Data(std::string_view bytes) {
  if (done_) return;
  while (!bytes.empty()) {
    // prefix_size_ below the prefix size means the prefix is still being gathered; once full, it
    // stays there until the payload is complete.
    if (prefix_size_ < sizeof prefix_) {
      const size_t n = std::min(bytes.size(), sizeof prefix_ - prefix_size_);
      std::copy_n(bytes.data(), n, prefix_ + prefix_size_);
      prefix_size_ += n;
      bytes.remove_prefix(n);
      // A prefix split across DATA frames waits for the next call.
      if (prefix_size_ < sizeof prefix_) return;
      current_ = ParseMessagePrefix(prefix_);
      // The length is checked before any of the payload is kept.
      if (current_.length > max_message_size_) {
        Fail(Status(Code::kResourceExhausted,
                    "grpc: received message larger than max (" + std::to_string(current_.length) + " vs. " +
                        std::to_string(max_message_size_) + ")"),
             h2::kCancel);
        return;
      }
      payload_.clear();
    }
    // Takes only this message's remaining bytes, and the loop's next pass starts the following
    // prefix; for example, a 3-byte message in a 10-byte frame uses bytes 5 to 7 and leaves 2
    // bytes of the next prefix.
    const size_t n = std::min<size_t>(bytes.size(), current_.length - payload_.size());
    // The payload grows as it arrives, so a length alone costs nothing; when
    // memory runs out, only this call fails.
    try {
      // Reserving at most 64 KiB means a large claimed length allocates only as its bytes actually
      // come.
      if (payload_.empty()) payload_.reserve(std::min<size_t>(current_.length, 1 << 16));
      payload_.append(bytes.data(), n);
    } catch (const std::bad_alloc&) {
      // Assigning a fresh string releases the partial buffer before the failure is recorded.
      payload_ = std::string();
      Fail(Status(Code::kResourceExhausted,
                  "grpc: out of memory while receiving a message of " + std::to_string(current_.length) + " bytes"),
           h2::kCancel);
      return;
    }
    bytes.remove_prefix(n);
    // A message may span many frames; the next call resumes filling payload_ here.
    if (payload_.size() < current_.length) return;

    // A whole message.
    const uint8_t flag = current_.flag;
    prefix_size_ = 0;
    if (flag == 1) {
      // No decompressor exists here, whatever the reply's encoding.
      if (encoding_.empty() || encoding_ == "identity") {
        Fail(Internal("grpc: compressed flag set with identity or empty encoding"), h2::kCancel);
      } else {
        Fail(Internal(Format("grpc: Decompressor is not installed for grpc-encoding %q", {encoding_})), h2::kCancel);
      }
      return;
    }
    if (flag != 0) {
      Fail(Internal("grpc: received unexpected payload format " + std::to_string(flag)), h2::kCancel);
      return;
    }
    // A zero-length message still counts; for example, the prefix 0, 0, 0, 0, 0 alone completes
    // one message.
    if (++messages_ > 1) {
      Fail(Internal("cardinality violation: expected <EOF> for non server-streaming RPCs, but received another message"),
           h2::kCancel);
      return;
    }
    // The message waits for TakeMessage, and payload_ is replaced with an empty string ready for
    // the next message.
    message_ = std::move(payload_);
    payload_ = std::string();
  }
}

void ReplyReader::EndData() {
  if (done_) return;
  if (prefix_size_ > 0) {
    Fail(Internal("unexpected EOF"), std::nullopt);
    return;
  }
  // A stream whose DATA ends it without trailers always fails; the case is either end of file
  // mid-message or missing trailers.
  Fail(Internal("server closed the stream without sending trailers"), std::nullopt);
}

void ReplyReader::Reset(uint32_t error_code) {
  if (done_) return;
  // server_reset_ keeps the peer's code, while reset_code_ stays empty, so nothing is reset back
  // on a stream the server already reset.
  server_reset_ = error_code;
  Fail(Status(h2::ResetStatusCode(error_code), "stream terminated by RST_STREAM with error code: " + h2::ErrorCodeName(error_code)),
       std::nullopt);
}

void ReplyReader::Abort(Status status) {
  if (done_) return;
  // A local abort sends no reset code of its own.
  Fail(std::move(status), std::nullopt);
}

std::string ReplyReader::TakeMessage() {
  // Call only while a message is held; the optional is emptied so the message can be taken once.
  std::string message = std::move(*message_);
  message_.reset();
  return message;
}

void ReplyReader::Fail(Status status, std::optional<uint32_t> reset_code) {
  done_ = true;
  outcome_ = std::move(status);
  // The HTTP/2 error code to reset the stream with; it is empty for failures that come from the
  // peer or from the stream's end.
  reset_code_ = reset_code;
  payload_ = std::string();
}

}  // namespace vantrel::grpc::internal
