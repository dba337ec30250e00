"""A scripted HTTP/2 server for fault tests, on hyperframe and hpack (through
frames.py): it sends what a script says, rules of HTTP/2 and gRPC broken or not,
where h2's state machine would refuse.

The server accepts one client on a free loopback port, completes the connection
set-up (reads the client preface, sends SETTINGS, acknowledges the client's
SETTINGS), reads the first request stream, then runs the script: each step is a
callable taking the Peer. Afterwards it keeps reading until the client closes,
and records every frame the client sent, in order.

    with h2_script.Server([reply_headers(), message(b"\\x0a\\x02hi"), trailers(0)]) as server:
        run = run_vantrel("-port", str(server.port))
    server.frames, server.requests

Every wait is bounded. Run with /usr/bin/python3.
"""
import socket
import struct
import threading
import time

import hpack
from hyperframe.frame import (ContinuationFrame, DataFrame, HeadersFrame,
                              RstStreamFrame, SettingsFrame, WindowUpdateFrame)

import frames

TIMEOUT = 10.0
GRPC_HEADERS = [(":status", "200"), ("content-type", "application/grpc")]
DEFAULT_WINDOW = 65535


class Request:
    """One request stream as the server received it."""

    def __init__(self, stream_id, fields):
        self.stream_id = stream_id
        self.fields = fields      # [(name, value)] as bytes, in wire order
        self.data_frames = []     # DataFrame objects, in order
        self.ended = False        # END_STREAM seen

    @property
    def body(self):
        return b"".join(f.data for f in self.data_frames)


class Peer:
    """The server side of one connection, as script steps see it."""

    def __init__(self, conn):
        self.conn = conn
        self.encoder = hpack.Encoder()
        self.blocks = frames.HeaderBlocks()
        self.frames = []          # every frame the client sent, in order
        self.requests = []        # every request stream, in order
        self.stream_id = None     # the stream of the request being answered
        self.conn_window = DEFAULT_WINDOW
        self.stream_windows = {}
        self.closed = False

    # ---- reading ---------------------------------------------------------

    def read_frame(self, timeout=TIMEOUT):
        frame = frames.read_frame(self.conn, timeout)
        self.frames.append(frame)
        self._note(frame)
        return frame

    def _note(self, frame):
        block = self.blocks.feed(frame)
        if block is not None:
            stream_id, fields, end_stream = block
            request = Request(stream_id, fields)
            request.ended = end_stream
            self.requests.append(request)
            self.stream_windows.setdefault(stream_id, DEFAULT_WINDOW)
        if isinstance(frame, DataFrame):
            for request in self.requests:
                if request.stream_id == frame.stream_id:
                    request.data_frames.append(frame)
                    if "END_STREAM" in frame.flags:
                        request.ended = True
        if isinstance(frame, WindowUpdateFrame):
            if frame.stream_id == 0:
                self.conn_window += frame.window_increment
            else:
                self.stream_windows[frame.stream_id] = (
                    self.stream_windows.get(frame.stream_id, DEFAULT_WINDOW) + frame.window_increment)

    def read_request(self, timeout=TIMEOUT):
        """Reads frames until a request stream not yet answered has ended."""
        deadline = time.monotonic() + timeout
        seen = len([r for r in self.requests if r.ended])
        while len([r for r in self.requests if r.ended]) <= seen:
            self.read_frame(max(0.01, deadline - time.monotonic()))
        request = [r for r in self.requests if r.ended][seen]
        self.stream_id = request.stream_id
        return request

    def read_until_close(self, timeout=TIMEOUT):
        """Records frames until the client closes or `timeout` passes."""
        data, self.closed = frames.recv_until_close(self.conn, timeout)
        for frame in frames.split_frames(data):
            self.frames.append(frame)
            self._note(frame)

    # ---- writing ---------------------------------------------------------

    def send(self, raw):
        self.conn.sendall(raw)

    def header_block(self, stream_id, fields, end_stream=False, max_fragment=frames.MAX_FRAME_SIZE):
        """One header block, split into HEADERS and CONTINUATION frames as needed."""
        block = self.encoder.encode(fields)
        self.send(split_header_block(stream_id, block, end_stream, max_fragment))

    def data_with_flow_control(self, stream_id, payload, end_stream=False):
        """DATA frames within the client's flow-control windows, reading its
        WINDOW_UPDATEs when they run out."""
        pos = 0
        while True:
            burst = []
            while True:
                left = len(payload) - pos
                allowed = min(frames.MAX_FRAME_SIZE, self.conn_window,
                              self.stream_windows.get(stream_id, DEFAULT_WINDOW), left)
                if allowed <= 0 and left > 0:
                    break
                chunk = payload[pos:pos + allowed]
                pos += allowed
                last = pos >= len(payload)
                burst.append(frames.raw_frame(frames.DATA, 0x1 if end_stream and last else 0, stream_id, chunk))
                self.conn_window -= allowed
                self.stream_windows[stream_id] = self.stream_windows.get(stream_id, DEFAULT_WINDOW) - allowed
                if last:
                    self.send(b"".join(burst))
                    return
            self.send(b"".join(burst))
            self.read_frame()  # until a WINDOW_UPDATE opens the windows again


def split_header_block(stream_id, block, end_stream=False, max_fragment=frames.MAX_FRAME_SIZE):
    """The bytes of HEADERS (+ CONTINUATION) frames carrying `block`."""
    fragments = [block[i:i + max_fragment] for i in range(0, len(block), max_fragment)] or [b""]
    out = b""
    for i, fragment in enumerate(fragments):
        frame = HeadersFrame(stream_id, data=fragment) if i == 0 else ContinuationFrame(stream_id, data=fragment)
        if i == 0 and end_stream:
            frame.flags.add("END_STREAM")
        if i == len(fragments) - 1:
            frame.flags.add("END_HEADERS")
        out += frame.serialize()
    return out


# ---- script steps: each returns a callable taking the Peer --------------------

def headers(fields, end_stream=False):
    return lambda peer: peer.header_block(peer.stream_id, fields, end_stream)


def reply_headers(*extra):
    return headers(GRPC_HEADERS + list(extra))


def trailers(status=None, message=None, *extra):
    fields = []
    if status is not None:
        fields.append(("grpc-status", str(status)))
    if message is not None:
        fields.append(("grpc-message", message))
    return headers(fields + list(extra), end_stream=True)


def trailers_only(status, message=None, *extra):
    fields = list(GRPC_HEADERS) + [("grpc-status", str(status))]
    if message is not None:
        fields.append(("grpc-message", message))
    return headers(fields + list(extra), end_stream=True)


def data(payload, end_stream=False):
    return lambda peer: peer.data_with_flow_control(peer.stream_id, payload, end_stream)


def message(payload, flag=0, end_stream=False):
    return data(frames.grpc_message(payload, flag), end_stream)


def rst(code):
    return lambda peer: peer.send(frames.rst_stream(peer.stream_id, code))


def goaway(last_stream_id=None, code=frames.NO_ERROR, debug=b""):
    def step(peer):
        last = peer.stream_id if last_stream_id is None else last_stream_id
        peer.send(frames.goaway(last, code, debug))
    return step


def raw(make):
    """Bytes as `make(stream_id)` builds them."""
    return lambda peer: peer.send(make(peer.stream_id))


def pause(seconds):
    return lambda peer: time.sleep(seconds)


def close():
    def step(peer):
        peer.conn.shutdown(socket.SHUT_RDWR)
        peer.conn.close()
        peer.closed = True
    return step


def next_request():
    """Waits for the client's next request stream (a resend)."""
    return lambda peer: peer.read_request()


# ---- the server ---------------------------------------------------------------

class Server:
    """Accepts one client in a thread and plays `script` to it; then, with
    `then`, a script for each further connection, one after the other."""

    def __init__(self, script, timeout=TIMEOUT, then=()):
        self.scripts = [script, *then]
        self.timeout = timeout
        self.listener = frames.listen()
        self.port = frames.port_of(self.listener)
        self.peers = []  # one per connection, in order
        self.error = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        for script in self.scripts:
            try:
                conn = frames.accept(self.listener, self.timeout)
            except OSError as error:
                self.error = error
                return
            if not self._play(conn, script):
                return

    def _play(self, conn, script):
        # Small frames go out at once, not held back waiting for the client's ACK.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        peer = Peer(conn)
        self.peers.append(peer)
        try:
            frames.read_preface(conn, self.timeout)
            peer.read_frame()  # the client's SETTINGS
            peer.send(frames.settings() + frames.settings_ack())
            peer.read_request(self.timeout)
            for step in script:
                step(peer)
            if not peer.closed:
                peer.read_until_close(self.timeout)
            return True
        except (OSError, EOFError, ValueError) as error:
            self.error = error
            return False
        finally:
            conn.close()

    def join(self):
        self.thread.join(self.timeout * 3)
        self.listener.close()
        return self

    @property
    def peer(self):
        """The first connection's peer."""
        return self.peers[0] if self.peers else None

    @property
    def frames(self):
        return self.peer.frames if self.peer else []

    @property
    def requests(self):
        return self.peer.requests if self.peer else []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.join()
