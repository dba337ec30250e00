/*
 * ClientConn makes unary calls over one Connection. Invoke runs every call option's Before() in
 * list order, each free to change the settings. It hands RoundTrip two closures: one writes the
 * length-prefixed request, the other parses the reply. It then runs every option's After(). Dial
 * applies the dial options and insists on transport security. It parses the target, looks up a
 * proxy for its dial address, and starts the Connection. Exceptions from allocation become
 * out-of-memory statuses, never escaping these methods.
 */
#include "platform/grpc/client_conn.h"

#include <algorithm>

#include "platform/base/format.h"
#include "platform/grpc/internal/connection.h"
#include "platform/grpc/internal/message_prefix.h"
#include "platform/grpc/internal/out_of_memory.h"
#include "platform/grpc/internal/proxy.h"
#include "platform/grpc/internal/target.h"
#include "platform/grpc/internal/transport.h"
#include "platform/protobuf/codec.h"

namespace vantrel::grpc {

using internal::OutOfMemoryStatus;
using internal::OutOfMemoryWhile;

ClientConn::ClientConn(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

ClientConn::~ClientConn() = default;

Status ClientConn::Invoke(const context::Context& ctx, std::string_view method, protobuf::MessageRef request,
                          protobuf::MessageRef reply, CallOptions options) {
  CallSettings settings;
  for (const CallOption* option : options) {
    // A refusal returns at once: neither the call nor any After() runs, not even for options whose
    // Before() already ran.
    if (Status status = option->Before(settings); !status.ok()) return status;
  }
  auto encode = [&request, &settings](std::string& out) -> Status {
    out.assign(internal::kMessagePrefixSize, '\0');  // the prefix is filled in once the size is known
    if (Status status = protobuf::MarshalAppend(out, request); !status.ok()) {
      // A ResourceExhausted from the codec is reported as running out of memory, not as a
      // marshaling error.
      if (status.code() == Code::kResourceExhausted) return OutOfMemoryStatus(OutOfMemoryWhile::kEncodingTheRequest);
      return Status(Code::kInternal, "grpc: error while marshaling: " + status.ToString());
    }
    // The limit counts only the message bytes, not the prefix.
    const size_t size = out.size() - internal::kMessagePrefixSize;
    if (size > settings.max_send_message_size) {
      return Status(Code::kResourceExhausted, "grpc: trying to send message larger than max (" + std::to_string(size) +
                                                  " vs. " + std::to_string(settings.max_send_message_size) + ")");
    }
    const auto prefix = internal::EncodeMessagePrefix(static_cast<uint32_t>(size));
    // The prefix overwrites the zero bytes reserved at the front of `out`.
    std::copy(prefix.begin(), prefix.end(), out.begin());
    return Status();
  };
  auto decode = [&reply](std::string_view payload) -> Status {
    if (Status status = protobuf::Unmarshal(payload, reply); !status.ok()) {
      if (status.code() == Code::kResourceExhausted) return OutOfMemoryStatus(OutOfMemoryWhile::kDecodingTheReply);
      return Status(Code::kInternal, "grpc: failed to unmarshal the received message: " + status.ToString());
    }
    return Status();
  };
  Status result;
  try {
    // RoundTrip gets the receive limit as the Before() hooks left it and calls the closures
    // itself. Both closures refer to locals of this frame, so they are only valid during this
    // call.
    result = connection_->RoundTrip(ctx, method, settings.max_receive_message_size, encode, decode);
  } catch (...) {
    // Only a failed allocation throws here: the closures' wrappers, or the call
    // itself when even its own out-of-memory report finds no memory.
    result = OutOfMemoryStatus(OutOfMemoryWhile::kMakingTheCall);
  }
  // After() runs for every option, in list order, with the final settings, whatever the call's
  // result.
  for (const CallOption* option : options) option->After(settings);
  return result;
}

Result<std::unique_ptr<ClientStream>> ClientConn::NewStream(const context::Context&, const StreamDesc&,
                                                            std::string_view, CallOptions) {
  // Every call returns Unimplemented, whatever its arguments.
  return Status(Code::kUnimplemented, "grpc: this client runtime carries unary calls only");
}

Status ClientConn::Close() {
  try {
    return connection_->Close();
  } catch (...) {
    // Only a failed allocation throws here.
    return OutOfMemoryStatus(OutOfMemoryWhile::kClosingTheConnection);
  }
}

Result<std::unique_ptr<ClientConn>> Dial(const context::Context&, std::string_view target, DialOptions options) {
  try {
    DialSettings settings;
    for (const DialOption& option : options) option(settings);
    // The check comes after all options have run, so any option in the list may supply the
    // security.
    if (settings.security == TransportSecurity::kNone) {
      return Status::Plain(
          "grpc: no transport security set (use WithInsecureCredentials() explicitly or set credentials)");
    }
    Result<internal::Target> parsed = internal::ParseTarget(target);
    if (!parsed.ok()) return parsed.status();
    Result<std::optional<internal::Proxy>> proxy = internal::ProxyFor(parsed->dial_address);
    // Only the proxy error's message is kept, under this prefix; its code is dropped.
    if (!proxy.ok()) return Status::Plain("failed to exit idle mode: " + std::string(proxy.status().message()));
    Result<std::unique_ptr<Connection>> started = Connection::Start({std::move(*parsed), std::move(*proxy), {}});
    if (!started.ok()) return started.status();
    return std::unique_ptr<ClientConn>(new ClientConn(std::move(*started)));
  } catch (...) {
    // Only a failed allocation throws here: the target's and the proxy's texts,
    // the connection and its thread's state. What was made is undone on the way
    // out (a started connection closes and joins its thread).
    return OutOfMemoryStatus(OutOfMemoryWhile::kCreatingTheConnection);
  }
}

}  // namespace vantrel::grpc
