// The machinery behind a client connection: at most one TCP connection, made by
// attempts with back-off on one I/O thread, which also runs the HTTP/2 transport
// and, unless it is idle then, the close. Calls hand their stream to that thread
// and wait on a condition variable bounded by their context. The thread waits
// only in poll(2).
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_CONNECTION_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_CONNECTION_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/status.h"
#include "platform/context/context.h"
#include "platform/grpc/internal/backoff.h"
#include "platform/grpc/internal/proxy.h"
#include "platform/grpc/internal/socket.h"
#include "platform/grpc/internal/target.h"
#include "platform/grpc/internal/thread.h"
#include "platform/grpc/internal/transport.h"

namespace vantrel::grpc {

// Named in client_conn.h, which holds it; its helpers are in grpc::internal.
class Connection {
 public:
  enum class State {
    kIdle,              // a ready connection was lost: the next attempt starts when a call needs one
    kConnecting,        // an attempt is under way
    kReady,             // the HTTP/2 connection is up: calls go ahead
    kTransientFailure,  // the latest attempt failed: calls fail at once; the next attempt follows its back-off
    kShutdown,          // closed: no further attempt, no call
  };

  struct Options {
    internal::Target target;
    std::optional<internal::Proxy> proxy;  // the HTTPS proxy to tunnel through, if one applies
    internal::UniformRandom random;        // the back-off's draws; empty for the default source
  };

  // Starts the I/O thread, which makes the first attempt at once; does no
  // network I/O itself and waits for nothing. Fails with the plain error
  // "failed to exit idle mode: REASON" when the thread cannot be started.
  static Result<std::unique_ptr<Connection>> Start(Options options);

  // Closes the connection first, unless Close() already ran.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One unary call of `method`, on the calling thread: calls `encode` for
  // the framed request first; waits while the connection is connecting
  // (the I/O thread opens the stream as soon as it is ready); fails at once
  // with the latest attempt's error in transient failure; once ready, returns
  // a failure of `encode` unchanged with nothing sent, or opens a stream,
  // and hands each reply message to `decode` on this thread (a failure is
  // returned unchanged and the stream reset with CANCEL). Returns OK, the
  // plain error "EOF", or the call's error status, no later than `ctx`'s
  // deadline or cancellation (DeadlineExceeded or Canceled, with
  // " while waiting for connections to become ready" when no connection was
  // ready by then).
  Status RoundTrip(const context::Context& ctx, std::string_view method, size_t max_receive_message_size,
                   const std::function<Status(std::string&)>& encode,
                   const std::function<Status(std::string_view)>& decode);

  // Stops taking calls and ends the attempts; on an open HTTP/2 connection,
  // writes the queued frames, then a GOAWAY (NO_ERROR, the highest stream
  // opened, "client transport shutdown"), waiting at most 5 s for the
  // writes, then closes the socket: on the calling thread when the I/O
  // thread is idle, else on the I/O thread. Returns once the I/O thread has ended.
  // Fails with Canceled "grpc: the client connection is closing" when the
  // connection was closed before.
  Status Close();

  State state() const;

 private:
  struct Call;
  enum class End {
    kClosing,       // Close() began; the I/O thread closed the connection
    kTakenOver,     // Close() began and closed the connection itself
    kAttemptFailed, // the server's SETTINGS never came
    kLost,          // the connection ended after the server ended a stream on it
    kLostUnused,    // the connection ended before the server ended any stream on it
  };

  explicit Connection(Options options);
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  // The I/O thread.
  void Run();
  Status Dial(std::chrono::steady_clock::time_point deadline);
  End Serve(std::chrono::steady_clock::time_point connect_deadline, Status& failure);
  End Abandon(Status& failure);  // after a failed allocation in Dial() or Serve()
  bool Flush();  // writes what it can of out_ without waiting; false on a write error
  void TakeWork();
  void OpenStream(const std::shared_ptr<Call>& call);
  void Dispatch(std::vector<internal::StreamEvent> events);
  void EndCall(const std::shared_ptr<Call>& call, Status status);
  bool EndLocked(Call& call, Status status);  // under mu_: false when it had ended; wakes no one
  // RoundTrip's steps, under mu_ (`lock`): until the I/O thread has taken
  // the call (null when the request did not encode: until the connection is
  // ready or has failed), then until its reply and end.
  Status AwaitConnection(const context::Context& ctx, Call* call, std::unique_lock<std::mutex>& lock);
  Status AwaitReply(const context::Context& ctx, Call& call, const std::function<Status(std::string_view)>& decode,
                    std::unique_lock<std::mutex>& lock);
  void Wait(const context::Context& ctx, std::unique_lock<std::mutex>& lock);  // bounded by the deadline
  void Drop(Call& call);  // under mu_: the caller gives up on `call`; allocates nothing
  void EndQueuedCalls(const Status& status);
  // Once per connection: the frames the session still holds, then the
  // client's GOAWAY, written within the close's bounds.
  void SendGoaway();
  void Draining();  // the server's GOAWAY: calls wait for the next connection
  void SetState(State state, const Status& error = Status());
  // Waits for the close until `until` (or, with none, until a call asks for
  // a connection); false when the close has begun.
  bool WaitUntil(std::optional<std::chrono::steady_clock::time_point> until);

  // Fixed at creation.
  const internal::Target target_;
  const std::optional<internal::Proxy> proxy_;
  internal::UniformRandom random_;
  int close_event_ = -1;  // readable once Close() has begun
  int work_event_ = -1;   // readable when calls have queued work for the I/O thread
  internal::Thread thread_;
  std::atomic<bool> closing_{false};

  // Shared between the calling threads and the I/O thread.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::kConnecting;
  int state_waiters_ = 0;                      // callers waiting for readiness with no call queued
  Status last_error_;                          // the latest failed attempt's status
  std::vector<std::shared_ptr<Call>> queued_;  // calls waiting for the I/O thread to open their stream
  bool drops_ = false;  // a caller gave up on a call: its stream is to be reset
  // While the I/O thread waits in poll(2) on a ready connection, it touches
  // neither the socket nor the session; Close() may take both over then.
  bool io_idle_ = false;
  bool taken_over_ = false;

  // The I/O thread's own.
  internal::Socket socket_;
  std::unique_ptr<internal::Transport> transport_;
  std::string out_;  // bytes for the socket, not yet written
  bool goaway_sent_ = false;  // the client's GOAWAY went out on this connection
  std::unique_ptr<char[]> read_buffer_;  // on the heap: the thread's stack is small
  std::vector<std::shared_ptr<Call>> open_;  // calls with a stream on transport_
};

}  // namespace vantrel::grpc

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_CONNECTION_H_
