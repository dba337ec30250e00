// The client connection: created from a target, it connects in the background and
// carries unary calls until it is closed.
#ifndef VANTREL_PLATFORM_GRPC_CLIENT_CONN_H_
#define VANTREL_PLATFORM_GRPC_CLIENT_CONN_H_

#include <memory>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/status.h"
#include "platform/context/context.h"
#include "platform/grpc/call_option.h"
#include "platform/grpc/dial_option.h"
#include "platform/protobuf/message.h"

namespace vantrel::grpc {

// A streaming call. This runtime offers none (see NewStream); the type exists
// so that the connection interface has its usual shape.
class ClientStream {
 public:
  virtual ~ClientStream() = default;
};

struct StreamDesc {
  bool client_streams = false;
  bool server_streams = false;
};

// What generated stubs call on a connection.
class ClientConnInterface {
 public:
  virtual ~ClientConnInterface() = default;

  // Makes one unary call of `method` (a full path such as "/pkg.Service/Method"):
  // encodes `request`, sends it under `ctx`'s deadline, and decodes the single
  // reply message into `reply`. OK exactly when the call ended with status OK
  // after one reply message that decoded; otherwise the call's error (an RPC
  // status, or the plain text "EOF" for OK without a message). Memory running
  // out is one of these errors, ResourceExhausted "grpc: out of memory while
  // DOING"; nothing is thrown.
  virtual Status Invoke(const context::Context& ctx, std::string_view method, protobuf::MessageRef request,
                        protobuf::MessageRef reply, CallOptions options) = 0;

  // Opens a streaming call. This runtime carries unary calls only: it always
  // fails with Unimplemented.
  virtual Result<std::unique_ptr<ClientStream>> NewStream(const context::Context& ctx, const StreamDesc& desc,
                                                          std::string_view method, CallOptions options) = 0;
};

class Connection;  // internal: the socket, its I/O thread and the HTTP/2 session

class ClientConn final : public ClientConnInterface {
 public:
  ~ClientConn() override;
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  Status Invoke(const context::Context& ctx, std::string_view method, protobuf::MessageRef request,
                protobuf::MessageRef reply, CallOptions options) override;
  Result<std::unique_ptr<ClientStream>> NewStream(const context::Context& ctx, const StreamDesc& desc,
                                                  std::string_view method, CallOptions options) override;

  // Stops taking calls, announces the close to the server with a GOAWAY and
  // brings the connection down; returns once it is down. Fails when the
  // connection was closed before, and with ResourceExhausted "grpc: out of
  // memory while closing the connection" when memory runs out on the way.
  Status Close();

 private:
  friend Result<std::unique_ptr<ClientConn>> Dial(const context::Context&, std::string_view, DialOptions);
  explicit ClientConn(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

// Creates a connection to `target` (host:port) without waiting for the server:
// the first connection attempt starts in the background. Fails, before any
// network activity, when the target does not parse ("parse ..."), when no
// transport credentials were given, when a proxy setting does not parse
// ("failed to exit idle mode: ..."), and with ResourceExhausted "grpc: out of
// memory while creating the connection" when memory runs out.
Result<std::unique_ptr<ClientConn>> Dial(const context::Context& ctx, std::string_view target, DialOptions options);

}  // namespace vantrel::grpc

#endif  // VANTREL_PLATFORM_GRPC_CLIENT_CONN_H_
