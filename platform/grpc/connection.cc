#include "platform/grpc/internal/connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/format.h"
#include "platform/base/room.h"
#include "platform/grpc/internal/dialer.h"
#include "platform/grpc/internal/h2.h"
#include "platform/grpc/internal/out_of_memory.h"
#include "platform/grpc/internal/syscall.h"
#include "platform/grpc/internal/tunnel.h"

namespace vantrel::grpc {

using internal::BackoffDelay;
using internal::ConnectTimeout;
using internal::Duration;
using internal::OutOfMemoryStatus;
using internal::OutOfMemoryWhile;
using internal::RequestHeaders;
using internal::Socket;
using internal::StreamEvent;
using internal::SystemErrorText;
using internal::Transport;
using internal::UniformRandom;
using internal::WaitFor;
using Clock = std::chrono::steady_clock;
namespace h2 = internal::h2;

namespace {

// The GOAWAY of the close; peers match these bytes.
constexpr std::string_view kShutdownDebugData = "client transport shutdown";
// The close: the socket's write deadline, and how long it waits for the
// GOAWAY to be written.
constexpr auto kCloseWriteDeadline = std::chrono::seconds(10);
constexpr auto kCloseFlushWait = std::chrono::seconds(5);
constexpr size_t kReadChunk = 32768;
// The I/O thread's stack: enough for the system's name resolution, whatever
// the process's stack limit; its buffers live on the heap.
constexpr size_t kIoThreadStack = 256 * 1024;

Status ClosingError() { return Status(Code::kCanceled, "grpc: the client connection is closing"); }

// The deadline or the cancellation while no connection could take the call.
// Literals, as every text of a failure that may come from a lack of memory.
Status WhileWaitingForConnections(const Status& err) {
  if (err.code() == Code::kCanceled) {
    return Status(Code::kCanceled, "context canceled while waiting for connections to become ready");
  }
  return Status(Code::kDeadlineExceeded, "context deadline exceeded while waiting for connections to become ready");
}

// How a failed attempt and a lost connection reach the calls.
Status ConnectionError(std::string_view inner) {
  return Status(Code::kUnavailable, Format("connection error: desc = %q", {inner}));
}

void Signal(int event_fd) {
  const uint64_t one = 1;
  while (::write(event_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Consume(int event_fd) {
  uint64_t count;
  while (::read(event_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// poll(2)'s timeout until `deadline`, rounded up so that a wake-up a little
// early does not spin; -1 (no timeout) without a deadline.
int PollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
}

// The back-off's draws when none are injected: splitmix64, seeded from the
// system on the first draw, which only a second attempt makes.
UniformRandom DefaultRandom() {
  return [state = uint64_t{0}]() mutable {
    if (state == 0) {
      if (getrandom(&state, sizeof state, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof state)) {
        state = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
      }
      state |= 1;
    }
    state += 0x9e3779b97f4a7c15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  };
}

}  // namespace

struct Connection::Call : std::enable_shared_from_this<Call> {
  // Set by the caller before the call is queued.
  std::string method;
  std::shared_ptr<const std::string> request;  // the framed message, kept for a transparent resend
  size_t max_receive_message_size = 0;
  std::optional<Clock::time_point> deadline;
  // The I/O thread's own.
  int32_t stream_id = 0;
  bool resent = false;
  bool got_message = false;
  // Under the connection's mu_: read and written only in its functions that
  // require it.
  std::optional<std::string> message;  // a reply message the caller has not taken yet
  bool ended = false;
  Status status;         // once ended
  bool dropped = false;  // the caller gave up on the call
  bool taken = false;    // the I/O thread took it from queued_ to open its stream

  uint64_t tag() const { return reinterpret_cast<uintptr_t>(this); }
};

Result<std::unique_ptr<Connection>> Connection::Start(Options options) {
  std::unique_ptr<Connection> connection(new Connection(std::move(options)));
  connection->close_event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  connection->work_event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (connection->close_event_ < 0 || connection->work_event_ < 0) {
    return Status::Plain("failed to exit idle mode: eventfd: " + SystemErrorText(errno));
  }
  Result<internal::Thread> thread = internal::Thread::Start([c = connection.get()] { c->Run(); }, kIoThreadStack);
  if (!thread.ok()) {
    std::string text = "failed to exit idle mode: cannot start the connection's thread: " +
                       std::string(thread.status().message());
    // Out of memory or of threads: a lack of resources, not a fault.
    if (thread.status().code() == Code::kResourceExhausted) return Status(Code::kResourceExhausted, std::move(text));
    return Status::Plain(std::move(text));
  }
  connection->thread_ = std::move(*thread);
  return connection;
}

Connection::Connection(Options options)
    : target_(std::move(options.target)),
      proxy_(std::move(options.proxy)),
      random_(options.random ? std::move(options.random) : DefaultRandom()),
      read_buffer_(std::make_unique_for_overwrite<char[]>(kReadChunk)) {}

Connection::~Connection() {
  if (thread_.joinable()) (void)Close();
  if (close_event_ >= 0) ::close(close_event_);
  if (work_event_ >= 0) ::close(work_event_);
}

Connection::State Connection::state() const {
  MutexLock lock(mu_);
  return state_;
}

Status Connection::Close() {
  bool take_over;
  {
    MutexLock lock(mu_);
    if (closing()) return ClosingError();
    closing_.store(true, std::memory_order_release);
    state_ = State::kShutdown;
    cv_.notify_all();
    // An I/O thread that waits in poll(2) on a ready connection leaves the
    // wire to this thread: the GOAWAY goes out from here while that thread
    // wakes up and ends, rather than after its wake-up.
    take_over = io_idle_;
    taken_over_ = take_over;
  }
  Signal(close_event_);
  if (take_over) {
    wire_.Acquire();
    SendGoaway();
    CloseWire();
    wire_.Release();
  }
  thread_.Join();
  return Status();
}

// ---- the calling thread -------------------------------------------------------

Status Connection::RoundTrip(const context::Context& ctx, std::string_view method, size_t max_receive_message_size,
                             const std::function<Status(std::string&)>& encode,
                             const std::function<Status(std::string_view)>& decode) {
  std::shared_ptr<Call> call;
  try {
    // The deadline bounds each wait below; a cancellation wakes it.
    const context::Context::Registration on_cancel = ctx.AfterCancel([this] {
      MutexLock lock(mu_);
      cv_.notify_all();
    });
    // The request is encoded before the wait, so that the I/O thread can open
    // the stream the moment the connection is ready, in the same write as its
    // answer to the server's SETTINGS, without a round trip through this
    // thread. A failed encode still counts only once a connection is ready:
    // while connecting or failing, the connection's state decides the outcome.
    std::string request;
    const Status encoded = encode(request);
    if (encoded.ok()) {
      call = std::make_shared<Call>();
      call->method = std::string(method);
      call->request = std::make_shared<const std::string>(std::move(request));
      call->max_receive_message_size = max_receive_message_size;
      call->deadline = ctx.Deadline();
    }
    {
      MutexLock lock(mu_);
      if (Status status = AwaitConnection(ctx, call.get()); !status.ok()) return status;
      if (!encoded.ok()) return encoded;
    }
    return AwaitReply(ctx, *call, decode);
  } catch (...) {
    // Only a failed allocation throws here. The call is given up as at its
    // deadline, without allocating again.
    if (call) {
      MutexLock lock(mu_);
      Drop(*call);
    }
    return OutOfMemoryStatus(OutOfMemoryWhile::kMakingTheCall);
  }
}

Status Connection::AwaitConnection(const context::Context& ctx, Call* call) {
  bool queued = false;
  for (;;) {
    // Once the I/O thread has taken the call, the call's own outcome counts,
    // whatever has become of the connection since. A call that no connection
    // would take has its outcome already.
    if (call != nullptr && call->ended) return call->status;
    if (call != nullptr && call->taken) return Status();
    if (state_ == State::kIdle) {
      state_ = State::kConnecting;
      Signal(work_event_);
    }
    if (call != nullptr && !queued && (state_ == State::kConnecting || state_ == State::kReady)) {
      queued_.push_back(call->shared_from_this());
      queued = true;
      if (state_ == State::kReady) Signal(work_event_);
    }
    switch (state_) {
      case State::kReady:
        return Status();  // the I/O thread is about to open the stream
      case State::kTransientFailure:
        return last_error_;  // a queued call was ended with it
      case State::kShutdown:
        return ClosingError();
      case State::kIdle:
      case State::kConnecting:
        break;
    }
    if (Status err = ctx.Err(); !err.ok()) {
      // Still queued: the I/O thread takes queued calls only once ready.
      if (queued) Drop(*call);
      return WhileWaitingForConnections(err);
    }
    // A queued call hears of its stream; without one, the caller waits for
    // the connection to become ready.
    if (!queued) ++state_waiters_;
    Wait(ctx);
    if (!queued) --state_waiters_;
  }
}

Status Connection::AwaitReply(const context::Context& ctx, Call& call,
                              const std::function<Status(std::string_view)>& decode) {
  for (;;) {
    std::string message;
    {
      MutexLock lock(mu_);
      for (;;) {
        if (call.message) {
          message = std::move(*call.message);
          call.message.reset();
          break;
        }
        if (call.ended) return call.status;
        if (Status err = ctx.Err(); !err.ok()) {
          // A call sent once more waits for the next connection like a new one.
          const bool waiting = !call.taken && state_ != State::kReady;
          Drop(call);
          return waiting ? WhileWaitingForConnections(err) : err;
        }
        Wait(ctx);
      }
    }
    // Decoded without the lock, while the I/O thread goes on.
    if (Status status = decode(message); !status.ok()) {
      MutexLock lock(mu_);
      Drop(call);
      return status;
    }
  }
}

void Connection::Wait(const context::Context& ctx) {
  if (const std::optional<Clock::time_point> deadline = ctx.Deadline()) {
    mu_.WaitUntil(cv_, *deadline);
  } else {
    mu_.Wait(cv_);
  }
}

void Connection::Drop(Call& call) {
  if (call.ended || call.dropped) return;
  call.dropped = true;
  if (!call.taken) {
    // Still queued: it never goes out.
    std::erase_if(queued_, [&call](const auto& c) { return c.get() == &call; });
    return;
  }
  drops_ = true;
  Signal(work_event_);
}

// ---- the I/O thread: attempts and back-off ------------------------------------

void Connection::Run() {
  io_thread_.Acquire();
  int attempt = 0;          // failed attempts since the last that succeeded
  int unserved = 0;         // connections in a row that ended before serving anything
  bool taken_over = false;  // Close() has closed the wire
  while (!closing()) {
    const Clock::time_point start = Clock::now();
    const Duration backoff = BackoffDelay(attempt, random_);
    const Clock::time_point connect_deadline = start + ConnectTimeout(backoff);
    Status failure;
    End end = End::kAttemptFailed;
    ready_ = false;
    wire_.Acquire();
    try {
      failure = Dial(connect_deadline);
      if (failure.ok()) {
        end = Serve(connect_deadline, failure);
      } else {
        wire_.Release();
      }
    } catch (...) {
      end = Abandon(failure);
    }
    if (end == End::kClosing || end == End::kTakenOver) {
      taken_over = end == End::kTakenOver;
      break;
    }
    if (end == End::kLost || end == End::kLostUnused) {
      {
        MutexLock lock(mu_);
        if (state_ != State::kShutdown) state_ = queued_.empty() ? State::kIdle : State::kConnecting;
      }
      // The attempt had succeeded: the next starts as soon as a call needs
      // it. Only when connections keep ending before they serve anything
      // (a server that drains or drops each one at once) does the next one
      // wait, as after failed attempts, so that such a server sees a few
      // connections, not a storm of them. Calls wait meanwhile.
      // A connection that ended before any call came to it (the first, when
      // the call comes late) tells nothing either way.
      attempt = 0;
      if (end == End::kLost) {
        unserved = 0;
      } else if (calls_met_) {
        ++unserved;
      }
      if (unserved >= 2 && !WaitUntil(Clock::now() + BackoffDelay(unserved - 2, random_))) break;
      if (!WaitUntil(std::nullopt)) break;
      continue;
    }
    if (closing()) break;
    SetState(State::kTransientFailure, failure);
    if (!WaitUntil(Clock::now() + backoff)) break;
    ++attempt;
  }
  if (!taken_over) {
    wire_.Acquire();
    CloseWire();
    wire_.Release();
  }
  EndOpenCalls(ClosingError());
  EndQueuedCalls(ClosingError());
  io_thread_.Release();
}

Connection::End Connection::Abandon(Status& failure) {
  // Only a failed allocation throws on this thread, and never once the wire
  // is handed over. The connection is given up, its memory first, and its
  // calls end for want of memory.
  CloseWire();
  out_ = std::string();
  wire_.Release();
  failure = OutOfMemoryStatus(ready_ ? OutOfMemoryWhile::kReadingFromServer : OutOfMemoryWhile::kConnecting);
  if (!ready_) return End::kAttemptFailed;
  EndOpenCalls(failure);
  return End::kLostUnused;
}

bool Connection::WaitUntil(std::optional<Clock::time_point> until) {
  for (;;) {
    if (closing()) return false;
    if (!until) {
      MutexLock lock(mu_);
      if (state_ == State::kConnecting) return true;
    } else if (Clock::now() >= *until) {
      return true;
    }
    pollfd fds[2] = {{close_event_, POLLIN, 0}, {work_event_, POLLIN, 0}};
    // While backing off, calls fail at once and need nothing from this thread.
    const int n = ::poll(fds, until ? 1 : 2, PollTimeout(until));
    if (n > 0 && fds[1].revents != 0) Consume(work_event_);
  }
}

Status Connection::Dial(Clock::time_point deadline) {
  Result<Socket> socket = internal::DialTcp(proxy_ ? proxy_->address : target_.dial_address, deadline, close_event_);
  if (!socket.ok() && socket.status().code() == Code::kResourceExhausted) return socket.status();
  if (!socket.ok()) return ConnectionError("transport: Error while dialing: " + std::string(socket.status().message()));
  if (proxy_) {
    if (Status tunnel = internal::OpenTunnel(*socket, *proxy_, target_.dial_address, deadline, close_event_); !tunnel.ok()) {
      return ConnectionError("transport: Error while dialing: " + std::string(tunnel.message()));
    }
  }
  socket_ = std::move(*socket);
  return Status();
}

// ---- the I/O thread: one connection, an event at a time -----------------------

Connection::End Connection::Serve(Clock::time_point connect_deadline, Status& failure) {
  Result<std::unique_ptr<Transport>> created = Transport::Create();
  if (!created.ok()) {
    CloseWire();
    wire_.Release();
    failure = created.status();
    return End::kAttemptFailed;
  }
  transport_ = std::move(*created);
  out_.clear();
  goaway_sent_ = false;
  draining_ = false;
  calls_met_ = false;
  for (;;) {
    if (Status lost = PumpOutput(connect_deadline); !lost.ok()) return Lose(lost, failure);
    // A connection that the server has drained stays open, so that the close
    // can say goodbye on it, until a call needs a new one: at most one is kept.
    if (Drained() && ConnectionWanted()) return Retire();
    Result<Wake> woken = Wake::kOther;
    if (!ready_) {
      woken = Poll(connect_deadline);
    } else if (!PollIdle(woken)) {
      return End::kTakenOver;  // Close() has written the GOAWAY and closed the socket
    }
    if (!woken.ok()) return Lose(Status::Plain(transport_->ReadError(woken.status().message())), failure);
    switch (*woken) {
      case Wake::kClose:
        return OnClose();
      case Wake::kSocket:
        if (Status lost = OnReadable(); !lost.ok()) return Lose(lost, failure);
        break;
      case Wake::kOther:
        break;
    }
  }
}

bool Connection::Drained() { return transport_->drained() && !transport_->alive() && out_.empty(); }

bool Connection::ConnectionWanted() {
  MutexLock lock(mu_);
  return state_ == State::kConnecting;
}

Connection::End Connection::Retire() {
  // No GOAWAY: the client's goodbye belongs to the close alone.
  const bool served = transport_->stream_ended();
  CloseWire();
  wire_.Release();
  return served ? End::kLost : End::kLostUnused;
}

Status Connection::PumpOutput(Clock::time_point connect_deadline) {
  if (ready_) TakeWork();
  if (out_.size() < Transport::kMaxBufferedOutput) {
    if (Status status = transport_->TakeOutput(out_); !status.ok()) return status;
  }
  if (Status written = Flush(); !written.ok()) return Status::Plain(WriteErrorReason(written));
  if (!transport_->alive() && out_.empty() && !transport_->drained()) {
    return Status::Plain(transport_->EndReason());
  }
  if (!ready_ && Clock::now() >= connect_deadline) return Status::Plain(transport_->ReadError("i/o timeout"));
  return Status();
}

std::array<pollfd, 3> Connection::Watched() {
  return {{
      {socket_.fd(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
      {close_event_, POLLIN, 0},
      {work_event_, POLLIN, 0},
  }};
}

Result<Connection::Wake> Connection::Poll(Clock::time_point connect_deadline) {
  std::array<pollfd, 3> fds = Watched();
  // New work waits until the connection is ready.
  return Woken(fds, ::poll(fds.data(), 2, PollTimeout(connect_deadline)));
}

bool Connection::PollIdle(Result<Wake>& woken) {
  std::array<pollfd, 3> fds = Watched();
  {
    MutexLock lock(mu_);
    io_idle_ = true;
  }
  wire_.Release();
  Result<Wake> polled = Woken(fds, ::poll(fds.data(), fds.size(), -1));
  {
    MutexLock lock(mu_);
    io_idle_ = false;
    if (taken_over_) return false;
  }
  wire_.Acquire();
  woken = std::move(polled);
  return true;
}

Result<Connection::Wake> Connection::Woken(const std::array<pollfd, 3>& fds, int polled) {
  if (polled < 0) {
    if (errno == EINTR) return Wake::kOther;
    return Status::Plain("poll: " + SystemErrorText(errno));
  }
  if (fds[1].revents != 0) return Wake::kClose;
  if (fds[2].revents != 0) Consume(work_event_);
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wake::kSocket;
  return Wake::kOther;
}

Status Connection::OnReadable() {
  const ssize_t got = ::recv(socket_.fd(), read_buffer_.get(), kReadChunk, 0);
  if (got == 0) return Status::Plain(transport_->ReadError("EOF"));
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Status();
    return Status::Plain(transport_->ReadError("read: " + SystemErrorText(errno)));
  }
  Status received = transport_->Receive(std::string_view(read_buffer_.get(), static_cast<size_t>(got)));
  // What the server said counts in the order it said it, however its bytes
  // were split into reads: its SETTINGS, then its GOAWAY or the fault that
  // ended the connection; no stream opens on a connection that has ended.
  if (!ready_ && transport_->settings_received()) OnReady(received.ok());
  if (ready_ && transport_->goaway_received() && !draining_) Draining();
  // The session's answers (a RST_STREAM after a failed reply check) go out
  // before the call hears of its end.
  if (received.ok() && out_.size() < Transport::kMaxBufferedOutput) {
    received = transport_->TakeOutput(out_);
    if (received.ok()) (void)Flush();
  }
  Dispatch(transport_->TakeEvents());
  return received;
}

void Connection::OnReady(bool open_streams) {
  ready_ = true;
  // A server that says GOAWAY with its SETTINGS takes no call.
  if (transport_->goaway_received()) return;
  SetState(State::kReady);
  // Calls queued while connecting open now: their HEADERS and DATA go out in
  // the same write as the answer to the server's SETTINGS.
  if (open_streams) TakeWork();
}

Connection::End Connection::OnClose() {
  if (ready_) SendGoaway();
  CloseWire();
  wire_.Release();
  return End::kClosing;
}

Connection::End Connection::Lose(const Status& why, Status& failure) {
  // What the session still has to say (its GOAWAY after a protocol error)
  // goes out if the socket takes it at once.
  (void)transport_->TakeOutput(out_);
  (void)Flush();
  // A status of its own (the client ran out of memory) stands as it is; a
  // reason text becomes the connection error.
  if (ready_) {
    const Status lost = why.is_rpc() ? why : transport_->LossStatus(why.message());
    transport_->AbortStreams(lost);
    Dispatch(transport_->TakeEvents());
    EndOpenCalls(lost);  // any whose end could not be queued
    // Calls waiting for a stream on this connection were not processed: they
    // go out on the next one, unless this was their second chance. After the
    // server's GOAWAY that has been settled already.
    if (!transport_->goaway_received()) {
      MutexLock lock(mu_);
      RefuseQueuedCalls(lost);
    }
  } else {
    failure = why.is_rpc() ? why : ConnectionError(why.message());
  }
  if (ready_) return Retire();
  CloseWire();
  wire_.Release();
  return End::kAttemptFailed;
}

std::string Connection::WriteErrorReason(const Status& written) {
  // A peer that has gone away tells more through a read: EOF or a reset.
  const ssize_t got = ::recv(socket_.fd(), read_buffer_.get(), kReadChunk, 0);
  if (got == 0) return transport_->ReadError("EOF");
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return transport_->ReadError("read: " + SystemErrorText(errno));
  }
  return "error writing to server: " + std::string(written.message());
}

void Connection::CloseWire() {
  socket_.Close();
  transport_.reset();
}

// ---- the I/O thread: calls on the connection ----------------------------------

void Connection::TakeWork() {
  // Nothing here allocates but the streams' own opening, which ends its call
  // when it cannot: a call taken from the queue is never lost.
  CallList opening;
  {
    MutexLock lock(mu_);
    if (std::exchange(drops_, false)) {
      std::erase_if(open_, [this](const std::shared_ptr<Call>& call) REQUIRES(mu_, wire_) {
        if (!call->dropped) return false;
        transport_->CancelStream(call->stream_id);
        return true;
      });
    }
    // After a GOAWAY no stream can be opened here: queued calls wait for the
    // next connection.
    if (transport_->can_open_streams()) {
      opening.swap(queued_);
      std::erase_if(opening, [](const std::shared_ptr<Call>& call) REQUIRES(mu_) { return call->dropped; });
      for (const auto& call : opening) call->taken = true;
    }
  }
  // A call dropped from here on is taken: its stream is reset once open.
  for (const auto& call : opening) OpenStream(call);
}

void Connection::OpenStream(const std::shared_ptr<Call>& call) {
  // The deadline is measured when the header fields are built.
  std::optional<std::chrono::nanoseconds> left;
  if (call->deadline) {
    const Clock::time_point now = Clock::now();
    if (now >= *call->deadline) {
      EndCall(call, Status(Code::kDeadlineExceeded, "context deadline exceeded"));
      return;
    }
    left = *call->deadline - now;
  }
  Status failed;
  try {
    MakeRoom(open_, 1);
    Result<int32_t> id = transport_->StartStream(call->tag(), RequestHeaders(call->method, target_.authority, left),
                                                 call->request, call->max_receive_message_size);
    if (id.ok()) {
      call->stream_id = *id;
      open_.push_back(call);
      calls_met_ = true;
      return;
    }
    failed = id.status();
  } catch (...) {
    failed = OutOfMemoryStatus(OutOfMemoryWhile::kOpeningTheStream);
  }
  EndCall(call, std::move(failed));
}

void Connection::Dispatch(std::vector<StreamEvent> events) {
  // The callers hear of the whole batch with one wake-up: a reply's message
  // and its end usually arrive together.
  bool news = false;
  for (StreamEvent& event : events) {
    auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& c) { return c->tag() == event.tag; });
    if (it == open_.end()) continue;
    const std::shared_ptr<Call> call = *it;
    if (event.kind == StreamEvent::Kind::kMessage) {
      call->got_message = true;
      MutexLock lock(mu_);
      call->message = std::move(event.message);
      news = true;
      continue;
    }
    open_.erase(it);
    // A request the server has not processed goes out once more: on this
    // connection after a REFUSED_STREAM, on the next after a GOAWAY.
    if (event.unprocessed && !call->resent && !call->got_message) {
      call->resent = true;
      if (transport_->can_open_streams()) {
        OpenStream(call);
      } else {
        Requeue(call);
      }
      continue;
    }
    Status status = std::move(event.status);
    // An end that arrives after the deadline comes too late: the deadline
    // ended the call first, even if its caller has not woken to see it yet.
    // A server's CANCEL then keeps its own text.
    if (call->deadline && Clock::now() >= *call->deadline) {
      status = event.server_reset == h2::kCancel ? status.WithCode(Code::kDeadlineExceeded)
                                                   : Status(Code::kDeadlineExceeded, "context deadline exceeded");
    }
    MutexLock lock(mu_);
    news |= EndLocked(*call, std::move(status));
  }
  if (news) {
    MutexLock lock(mu_);
    cv_.notify_all();
  }
}

void Connection::EndCall(const std::shared_ptr<Call>& call, Status status) {
  MutexLock lock(mu_);
  if (EndLocked(*call, std::move(status))) cv_.notify_all();
}

bool Connection::EndLocked(Call& call, Status status) {
  if (call.ended) return false;
  call.ended = true;
  call.status = std::move(status);
  return true;
}

void Connection::EndOpenCalls(const Status& status) {
  for (const auto& call : open_) EndCall(call, status);
  open_.clear();
}

void Connection::EndQueuedCalls(const Status& status) {
  MutexLock lock(mu_);
  for (const auto& call : queued_) {
    if (call->ended) continue;
    call->ended = true;
    call->status = status;
  }
  queued_.clear();
  cv_.notify_all();
}

void Connection::SetState(State state, const Status& error) {
  {
    MutexLock lock(mu_);
    if (state_ == State::kShutdown) return;
    state_ = state;
    if (state == State::kTransientFailure) last_error_ = error;
  }
  if (state == State::kTransientFailure) EndQueuedCalls(error);
  MutexLock lock(mu_);
  // Queued calls need no word of readiness: they hear of their streams.
  if (state == State::kReady && state_waiters_ == 0) return;
  cv_.notify_all();
}

void Connection::Draining() {
  draining_ = true;
  const Status refusal = transport_->GoawayRefusal();
  MutexLock lock(mu_);
  // Calls queued for this connection were refused with the rest.
  RefuseQueuedCalls(refusal);
  if (state_ != State::kShutdown) state_ = queued_.empty() ? State::kIdle : State::kConnecting;
}

void Connection::RefuseQueuedCalls(const Status& status) {
  if (!queued_.empty()) calls_met_ = true;
  bool news = false;
  std::erase_if(queued_, [&](const std::shared_ptr<Call>& call) REQUIRES(mu_) {
    if (call->ended || call->dropped) return true;
    if (!call->resent) {
      call->resent = true;  // it waits for the next connection
      return false;
    }
    news |= EndLocked(*call, status);
    return true;
  });
  if (news) cv_.notify_all();
}

void Connection::Requeue(const std::shared_ptr<Call>& call) {
  MutexLock lock(mu_);
  if (call->ended || call->dropped) return;
  if (state_ == State::kShutdown) {
    if (EndLocked(*call, ClosingError())) cv_.notify_all();
    return;
  }
  try {
    queued_.insert(queued_.begin(), call);
  } catch (...) {
    if (EndLocked(*call, OutOfMemoryStatus(OutOfMemoryWhile::kOpeningTheStream))) cv_.notify_all();
    return;
  }
  call->taken = false;
  if (state_ == State::kIdle || state_ == State::kReady) state_ = State::kConnecting;
}

// ---- the wire -----------------------------------------------------------------

Status Connection::Flush() {
  size_t written = 0;
  while (written < out_.size()) {
    const ssize_t n = ::send(socket_.fd(), out_.data() + written, out_.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EPIPE;
    out_.erase(0, written);
    if (error == EAGAIN || error == EWOULDBLOCK) return Status();  // the rest when the socket takes it
    return Status::Plain("write: " + SystemErrorText(error));
  }
  out_.clear();
  return Status();
}

void Connection::SendGoaway() {
  if (std::exchange(goaway_sent_, true)) return;
  // nghttp2 refuses an odd last-stream identifier from a client, so the
  // GOAWAY is written by hand, after every frame the session still holds.
  const Clock::time_point deadline = Clock::now() + std::min<Clock::duration>(kCloseWriteDeadline, kCloseFlushWait);
  bool goaway_queued = false;
  try {
    for (;;) {
      if (!goaway_queued && out_.size() < Transport::kMaxBufferedOutput) {
        const size_t before = out_.size();
        (void)transport_->TakeOutput(out_);
        if (out_.size() == before) {
          out_ += h2::GoawayFrame(static_cast<uint32_t>(transport_->last_stream_id()), h2::kNoError,
                                  kShutdownDebugData);
          goaway_queued = true;
        }
      }
      if (!Flush().ok() || (goaway_queued && out_.empty())) break;
      if (!out_.empty() && !WaitFor(socket_.fd(), POLLOUT, deadline, -1).ok()) break;
    }
  } catch (...) {
    // Only a failed allocation throws here: the connection closes without
    // its GOAWAY, as it would after a failed write.
  }
  // Input left unread would make the close a reset, which can overtake the
  // GOAWAY at the server: take in what has arrived.
  for (int i = 0; i < 8 && ::recv(socket_.fd(), read_buffer_.get(), kReadChunk, 0) > 0; ++i) {
  }
}

}  // namespace vantrel::grpc
