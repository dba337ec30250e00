"""Small helpers for scripted HTTP/2 test peers, on Debian's hyperframe and hpack.

A peer listens on a free loopback port, accepts the client, checks the 24-byte
client connection preface, then reads and writes frames. Frames are hyperframe
objects; raw_frame() builds the ones hyperframe would refuse to build.
Every read is bounded by a timeout in seconds; a timeout raises socket.timeout
(TimeoutError), a close by the client raises EOFError.

    listener = frames.listen()
    conn = frames.accept(listener)
    frames.read_preface(conn)
    conn.sendall(frames.settings())
    frame = frames.read_frame(conn)

Run with /usr/bin/python3 (Debian's packages serve only that interpreter).
"""
import socket
import struct
import time

import hpack
from hyperframe.frame import (ContinuationFrame, DataFrame, Frame, GoAwayFrame,
                              HeadersFrame, PingFrame, RstStreamFrame,
                              SettingsFrame, WindowUpdateFrame)

# The client connection preface and the empty SETTINGS frame that follows it.
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
EMPTY_SETTINGS = SettingsFrame(0).serialize()

FRAME_HEADER_SIZE = 9
# Largest frame body a peer accepts by default (SETTINGS_MAX_FRAME_SIZE).
MAX_FRAME_SIZE = 16384

# Frame type numbers, for raw_frame() and for checking what arrived.
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS = 0x0, 0x1, 0x2, 0x3, 0x4
PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0x5, 0x6, 0x7, 0x8, 0x9

# HTTP/2 error codes.
NO_ERROR, PROTOCOL_ERROR, INTERNAL_ERROR, REFUSED_STREAM, CANCEL = 0x0, 0x1, 0x2, 0x7, 0x8


# ---- sockets -----------------------------------------------------------------

def listen(host="127.0.0.1", backlog=8):
    """A listening TCP socket on a free port of `host`."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(backlog)
    return listener


def port_of(sock):
    return sock.getsockname()[1]


def accept(listener, timeout=5.0):
    """The next client connection, waiting at most `timeout` seconds."""
    listener.settimeout(timeout)
    conn, _ = listener.accept()
    conn.settimeout(timeout)
    return conn


def recv_exact(sock, n, timeout=5.0):
    """Exactly `n` bytes. EOFError (with the bytes read so far in .partial)
    when the client closes first."""
    deadline = time.monotonic() + timeout
    chunks = []
    got = 0
    while got < n:
        sock.settimeout(_left(deadline))
        chunk = sock.recv(n - got)
        if not chunk:
            error = EOFError("connection closed after %d of %d bytes" % (got, n))
            error.partial = b"".join(chunks)
            raise error
        chunks.append(chunk)
        got += len(chunk)
    return b"".join(chunks)


def recv_until_close(sock, timeout=5.0, limit=1 << 20):
    """Every byte until the client closes, for at most `timeout` seconds.
    Returns (data, closed): closed is False when the time ran out first."""
    deadline = time.monotonic() + timeout
    chunks = []
    got = 0
    while got < limit:
        left = deadline - time.monotonic()
        if left <= 0:
            return b"".join(chunks), False
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return b"".join(chunks), False
        except ConnectionResetError:
            return b"".join(chunks), True
        if not chunk:
            return b"".join(chunks), True
        chunks.append(chunk)
        got += len(chunk)
    raise ValueError("client sent more than %d bytes" % limit)


def _left(deadline):
    left = deadline - time.monotonic()
    if left <= 0:
        raise socket.timeout("timed out")
    return left


# ---- reading frames ----------------------------------------------------------

def read_preface(sock, timeout=5.0):
    """Reads the 24-byte client preface; ValueError if the bytes differ."""
    got = recv_exact(sock, len(PREFACE), timeout)
    if got != PREFACE:
        raise ValueError("not the client connection preface: %r" % got)


def parse_frame(header, body):
    """A hyperframe Frame from its 9-byte header and its body. Unknown frame
    types come back as hyperframe's ExtensionFrame."""
    frame, length = Frame.parse_frame_header(memoryview(header))
    if length != len(body):
        raise ValueError("frame body of %d bytes, header says %d" % (len(body), length))
    frame.parse_body(memoryview(body))
    return frame


def read_frame(sock, timeout=5.0, max_size=MAX_FRAME_SIZE):
    """The next frame from the client; EOFError when it closes."""
    header = recv_exact(sock, FRAME_HEADER_SIZE, timeout)
    length = int.from_bytes(header[:3], "big")
    if length > max_size:
        raise ValueError("frame of %d bytes exceeds %d" % (length, max_size))
    return parse_frame(header, recv_exact(sock, length, timeout))


def split_frames(data):
    """Every complete frame in `data` (bytes after the preface), in order;
    ValueError when the bytes end inside a frame."""
    frames = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < FRAME_HEADER_SIZE:
            raise ValueError("%d stray bytes after the last frame" % (len(data) - pos))
        length = int.from_bytes(data[pos:pos + 3], "big")
        end = pos + FRAME_HEADER_SIZE + length
        if end > len(data):
            raise ValueError("the bytes end inside a frame")
        frames.append(parse_frame(data[pos:pos + FRAME_HEADER_SIZE],
                                  data[pos + FRAME_HEADER_SIZE:end]))
        pos = end
    return frames


class HeaderBlocks:
    """Joins HEADERS and CONTINUATION fragments and decodes each complete block
    with one HPACK decoder, as a receiver must (the dynamic table is shared)."""

    def __init__(self):
        self.decoder = hpack.Decoder()
        self._pending = None

    def feed(self, frame):
        """None until a block is complete; then (stream_id, fields, end_stream)
        with fields a list of (name, value) byte pairs in wire order."""
        if isinstance(frame, HeadersFrame):
            self._pending = (frame.stream_id, "END_STREAM" in frame.flags, [frame.data])
        elif isinstance(frame, ContinuationFrame) and self._pending is not None:
            self._pending[2].append(frame.data)
        else:
            return None
        if "END_HEADERS" not in frame.flags:
            return None
        stream_id, end_stream, parts = self._pending
        self._pending = None
        fields = self.decoder.decode(b"".join(parts), raw=True)
        return stream_id, [(bytes(n), bytes(v)) for n, v in fields], end_stream


# ---- building frames ---------------------------------------------------------

def raw_frame(type_, flags_, stream_id, payload=b""):
    """A frame exactly as given, even one that breaks the rules."""
    return (struct.pack(">I", len(payload))[1:] + bytes([type_, flags_])
            + struct.pack(">I", stream_id) + payload)


def settings(ack=False, **params):
    """A SETTINGS frame; `params` by number, e.g. settings(**{"4": 65535})."""
    frame = SettingsFrame(0, settings={int(k): v for k, v in params.items()})
    if ack:
        frame.flags.add("ACK")
    return frame.serialize()


def settings_ack():
    return settings(ack=True)


def headers(encoder, stream_id, fields, end_stream=False):
    """A HEADERS frame carrying `fields` (name, value pairs) in one block."""
    frame = HeadersFrame(stream_id, data=encoder.encode(fields))
    frame.flags.add("END_HEADERS")
    if end_stream:
        frame.flags.add("END_STREAM")
    return frame.serialize()


def data(stream_id, payload, end_stream=False):
    frame = DataFrame(stream_id, data=payload)
    if end_stream:
        frame.flags.add("END_STREAM")
    return frame.serialize()


def grpc_message(payload, compressed=0):
    """One length-prefixed gRPC message: flag byte, 4-byte length, payload."""
    return bytes([compressed]) + struct.pack(">I", len(payload)) + payload


def ping(opaque=b"\0" * 8, ack=False):
    frame = PingFrame(0, opaque_data=opaque)
    if ack:
        frame.flags.add("ACK")
    return frame.serialize()


def goaway(last_stream_id, error_code=NO_ERROR, debug=b""):
    return GoAwayFrame(0, last_stream_id=last_stream_id, error_code=error_code,
                       additional_data=debug).serialize()


def rst_stream(stream_id, error_code):
    return RstStreamFrame(stream_id, error_code=error_code).serialize()


def window_update(stream_id, increment):
    return WindowUpdateFrame(stream_id, window_increment=increment).serialize()


def proto_string(field_number, text):
    """A length-delimited protobuf field, for request and reply payloads."""
    raw = text.encode() if isinstance(text, str) else text
    return varint(field_number << 3 | 2) + varint(len(raw)) + raw


def varint(n):
    """`n` as a protobuf base-128 varint."""
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def sized_reply(size, field_number=2, head=None):
    """A HelloReply of exactly `size` bytes: `head` (message "Hi" by default),
    then a bytes field `field_number` whose value fills the rest. With field
    number 1 and an empty head, the message itself fills the reply."""
    head = proto_string(1, "Hi") if head is None else head
    for fill in range(size, -1, -1):
        field = proto_string(field_number, b"p" * fill)
        if len(head) + len(field) == size:
            return head + field
    raise ValueError(size)
