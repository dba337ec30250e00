// The machinery behind a client connection: at most one TCP connection, made by
// attempts with back-off on one I/O thread, which also runs the HTTP/2 transport
// and, unless it is idle then, the close. Calls hand their stream to that thread
// and wait on a condition variable bounded by their context. The thread waits
// only in poll(2). A connection that the server drained stays open for the
// close's GOAWAY until a call needs another.
#ifndef VANTREL_PLATFORM_GRPC_INTERNAL_CONNECTION_H_
#define VANTREL_PLATFORM_GRPC_INTERNAL_CONNECTION_H_

#include <poll.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/status.h"
#include "platform/base/thread_annotations.h"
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
  // returned unchanged and the stream reset with CANCEL). A request the
  // server has not processed (REFUSED_STREAM, left out by its GOAWAY, or
  // never sent before the connection ended) goes out once more, on this
  // connection or the next. Returns OK, the plain error "EOF", or the call's
  // error status, no later than `ctx`'s deadline or cancellation
  // (DeadlineExceeded or Canceled, with " while waiting for connections to
  // become ready" when no connection had taken the call by then);
  // ResourceExhausted when memory runs out.
  Status RoundTrip(const context::Context& ctx, std::string_view method, size_t max_receive_message_size,
                   const std::function<Status(std::string&)>& encode,
                   const std::function<Status(std::string_view)>& decode) EXCLUDES(mu_);

  // Stops taking calls and ends the attempts; on an open HTTP/2 connection,
  // writes the queued frames, then a GOAWAY (NO_ERROR, the highest stream
  // opened, "client transport shutdown"), waiting at most 5 s for the
  // writes, then closes the socket: on the calling thread when the I/O
  // thread is idle, else on the I/O thread. Returns once the I/O thread has ended.
  // Fails with Canceled "grpc: the client connection is closing" when the
  // connection was closed before.
  Status Close() EXCLUDES(mu_);

  State state() const EXCLUDES(mu_);

 private:
  struct Call;
  using CallList = std::vector<std::shared_ptr<Call>>;
  // How Serve() left the connection: closed in every case but kTakenOver,
  // where Close() closes it.
  enum class End {
    kClosing,        // Close() began while the I/O thread was busy
    kTakenOver,      // Close() began while the I/O thread was idle, and took the wire
    kAttemptFailed,  // the server's SETTINGS never came
    kLost,           // the connection ended after the server had ended a stream on it
    kLostUnused,     // the connection ended before the server ended any stream on it
                     // (both also when the client retires a connection the server drained)
  };
  // What woke the I/O thread on an open connection: the socket has news, the
  // close has begun, or something else (new work, the time, a signal).
  enum class Wake { kSocket, kClose, kOther };

  explicit Connection(Options options);
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  // ---- the calling thread: RoundTrip's two steps, under mu_.
  // Until the I/O thread has taken `call` (null when the request did not
  // encode: until the connection is ready or has failed).
  Status AwaitConnection(const context::Context& ctx, Call* call) REQUIRES(mu_);
  // Until `call` has its reply and its end; decodes the reply without mu_.
  Status AwaitReply(const context::Context& ctx, Call& call, const std::function<Status(std::string_view)>& decode)
      EXCLUDES(mu_);
  void Wait(const context::Context& ctx) REQUIRES(mu_);  // for news, bounded by the deadline
  void Drop(Call& call) REQUIRES(mu_);  // the caller gives up on `call`; allocates nothing

  // ---- the I/O thread: attempts and back-off.
  void Run() EXCLUDES(mu_);
  // Waits for the close until `until` (or, with none, until a call asks for
  // a connection); false when the close has begun.
  bool WaitUntil(std::optional<std::chrono::steady_clock::time_point> until) REQUIRES(io_thread_) EXCLUDES(mu_);
  Status Dial(std::chrono::steady_clock::time_point deadline) REQUIRES(io_thread_, wire_);
  End Abandon(Status& failure) REQUIRES(io_thread_) RELEASE(wire_);  // after a failed allocation

  // ---- the I/O thread: one connection, an event at a time. Serve() runs the
  // connection until it ends, and gives up the wire with it.
  End Serve(std::chrono::steady_clock::time_point connect_deadline, Status& failure) REQUIRES(io_thread_)
      RELEASE(wire_) EXCLUDES(mu_);
  // The handlers of Serve()'s loop. Each fails, with the plain text that goes
  // inside "connection error: desc = %q", when the connection is to end.
  // Opens queued streams, hands the session's output to the socket, and
  // fails when the session is done or the attempt's time is up.
  Status PumpOutput(std::chrono::steady_clock::time_point connect_deadline) REQUIRES(io_thread_, wire_)
      EXCLUDES(mu_);
  // True while the connection that the server drained is kept only for the
  // close's GOAWAY; ConnectionWanted() once a call needs a new one.
  // Retire() closes a ready connection without a word (a drained one, or a
  // lost one) and tells whether it served anything.
  bool Drained() REQUIRES(io_thread_, wire_);
  bool ConnectionWanted() EXCLUDES(mu_);
  End Retire() REQUIRES(io_thread_) RELEASE(wire_);
  // Wait in poll(2) for the socket, the close or new work: Poll() while
  // connecting, until `connect_deadline`; PollIdle() on a ready connection,
  // whose wire is Close()'s to take meanwhile: false when Close() took it.
  // Both fail with the plain text "poll: REASON".
  Result<Wake> Poll(std::chrono::steady_clock::time_point connect_deadline) REQUIRES(io_thread_, wire_);
  bool PollIdle(Result<Wake>& woken) REQUIRES(io_thread_) RELEASE(wire_) TRY_ACQUIRE(true, wire_) EXCLUDES(mu_);
  std::array<pollfd, 3> Watched() REQUIRES(wire_);  // the socket, the close event, the work event
  Result<Wake> Woken(const std::array<pollfd, 3>& fds, int polled);
  Status OnReadable() REQUIRES(io_thread_, wire_) EXCLUDES(mu_);
  // The server's first SETTINGS arrived; queued calls open their streams
  // unless the read that brought them also ended the connection.
  void OnReady(bool open_streams) REQUIRES(io_thread_, wire_) EXCLUDES(mu_);
  End OnClose() REQUIRES(io_thread_) RELEASE(wire_) EXCLUDES(mu_);
  // Ends the connection for `why`: a plain text that goes inside
  // "connection error: desc = %q", or a status of its own (out of memory).
  End Lose(const Status& why, Status& failure) REQUIRES(io_thread_) RELEASE(wire_) EXCLUDES(mu_);
  // Why a write failed with `written`, as far as a read can tell: EOF or a reset.
  std::string WriteErrorReason(const Status& written) REQUIRES(wire_);
  void CloseWire() REQUIRES(wire_);  // the socket and the session

  // ---- the I/O thread: calls on the connection.
  void TakeWork() REQUIRES(io_thread_, wire_) EXCLUDES(mu_);
  void OpenStream(const std::shared_ptr<Call>& call) REQUIRES(io_thread_, wire_) EXCLUDES(mu_);
  void Dispatch(std::vector<internal::StreamEvent> events) REQUIRES(io_thread_, wire_) EXCLUDES(mu_);
  void EndCall(const std::shared_ptr<Call>& call, Status status) EXCLUDES(mu_);
  bool EndLocked(Call& call, Status status) REQUIRES(mu_);  // false when it had ended; wakes no one
  void EndOpenCalls(const Status& status) REQUIRES(io_thread_) EXCLUDES(mu_);
  void EndQueuedCalls(const Status& status) EXCLUDES(mu_);
  void SetState(State state, const Status& error = Status()) EXCLUDES(mu_);
  // The server's GOAWAY: no stream opens here any more; calls wait for the
  // next connection.
  void Draining() REQUIRES(io_thread_, wire_) EXCLUDES(mu_);
  // Queued calls that a connection will not take: each waits for the next
  // connection once, then ends with `status`.
  void RefuseQueuedCalls(const Status& status) REQUIRES(io_thread_, mu_);
  // A call sent once more, on the next connection.
  void Requeue(const std::shared_ptr<Call>& call) EXCLUDES(mu_);

  // ---- the wire: whoever holds wire_.
  // Writes what it can of out_ without waiting. Fails with the plain text
  // "write: REASON".
  Status Flush() REQUIRES(wire_);
  // Once per connection: the frames the session still holds, then the
  // client's GOAWAY, written within the close's bounds.
  void SendGoaway() REQUIRES(wire_);

  // Fixed at creation.
  const internal::Target target_;
  const std::optional<internal::Proxy> proxy_;
  int close_event_ = -1;  // readable once Close() has begun
  int work_event_ = -1;   // readable when calls have queued work for the I/O thread
  internal::Thread thread_;
  std::atomic<bool> closing_{false};

  // Shared between the calling threads and the I/O thread. A Call's shared
  // fields are under this lock too.
  mutable Mutex mu_;
  std::condition_variable cv_;
  State state_ GUARDED_BY(mu_) = State::kConnecting;
  int state_waiters_ GUARDED_BY(mu_) = 0;  // callers waiting for readiness with no call queued
  Status last_error_ GUARDED_BY(mu_);      // the latest failed attempt's status
  CallList queued_ GUARDED_BY(mu_);        // calls waiting for the I/O thread to open their stream
  bool drops_ GUARDED_BY(mu_) = false;     // a caller gave up on a call: its stream is to be reset
  // While the I/O thread waits in poll(2) on a ready connection, the wire is
  // Close()'s to take; taken_over_ says that it took it.
  bool io_idle_ GUARDED_BY(mu_) = false;
  bool taken_over_ GUARDED_BY(mu_) = false;

  // The I/O thread's own, for its whole life.
  ThreadRole io_thread_;
  internal::UniformRandom random_ GUARDED_BY(io_thread_);
  bool ready_ GUARDED_BY(io_thread_) = false;     // the open connection had the server's SETTINGS
  bool draining_ GUARDED_BY(io_thread_) = false;  // and then its GOAWAY
  bool calls_met_ GUARDED_BY(io_thread_) = false;  // a call had a stream on it, or was refused by it
  CallList open_ GUARDED_BY(io_thread_);       // calls with a stream on transport_

  // The wire: the I/O thread's, but for Close()'s take-over while that
  // thread is idle (io_idle_ above).
  ThreadRole wire_;
  internal::Socket socket_ GUARDED_BY(wire_);
  std::unique_ptr<internal::Transport> transport_ GUARDED_BY(wire_);
  std::string out_ GUARDED_BY(wire_);         // bytes for the socket, not yet written
  bool goaway_sent_ GUARDED_BY(wire_) = false;  // the client's GOAWAY went out on this connection
  std::unique_ptr<char[]> read_buffer_ GUARDED_BY(wire_);  // on the heap: the thread's stack is small
};

}  // namespace vantrel::grpc

#endif  // VANTREL_PLATFORM_GRPC_INTERNAL_CONNECTION_H_
