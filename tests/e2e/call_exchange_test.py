"""The call exchange end to end: the built program against scripted HTTP/2
servers (tests/peers/h2_script.py). One table: what the server does, the line
the program must write, its exit status, and, for some rows, what the server
must have received. Then the request stream itself, byte for byte."""
import re
import unittest

from hyperframe.frame import DataFrame, GoAwayFrame, HeadersFrame, RstStreamFrame

import hpack

import frames
import h2_script as h2
from harness import STAMP, line_pattern, run_vantrel

NO_ERROR, PROTOCOL_ERROR, INTERNAL_ERROR = 0x0, 0x1, 0x2
FLOW_CONTROL_ERROR, FRAME_SIZE_ERROR, REFUSED_STREAM, CANCEL = 0x3, 0x6, 0x7, 0x8
ENHANCE_YOUR_CALM, INADEQUATE_SECURITY, HTTP_1_1_REQUIRED = 0xB, 0xC, 0xD
MAX_MESSAGE = 4194304


def hello(text):
    """A HelloReply's wire form with `message` = text."""
    return frames.proto_string(1, text)


def grpc_fail(code, desc):
    return b"could not greet: rpc error: code = " + code + b" desc = " + desc


def status_record(code, message):
    """A google.rpc.Status record: code (1), message (2)."""
    return b"\x08" + frames.varint(code) + frames.proto_string(2, message)


def b64(raw):
    import base64
    return base64.b64encode(raw).decode()


def small_fields(total):
    """Distinct header fields of about 500 bytes each, `total` bytes of header
    list in all (as HTTP/2 counts it), that HPACK cannot fold together."""
    fields = []
    size = 0
    i = 0
    while size < total:
        name = "x-field-%d" % i
        value = ("%08x" % (i * 2654435761 % 2**32)) * 62
        fields.append((name, value))
        size += len(name) + len(value) + 32
        i += 1
    return fields


def list_size(fields):
    return sum(len(name) + len(value) + 32 for name, value in fields)


def sized_list(total):
    """The reply's headers and repeats of one large field, with a last field
    that brings the header list to exactly `total` bytes. The large field fits
    HPACK's dynamic table, so the block refers to it by index: a few KB."""
    fields = list(h2.GRPC_HEADERS)
    big = ("x-big", "v" * 4000)
    while list_size(fields) + 2 * list_size([big]) <= total:
        fields.append(big)
    rest = total - list_size(fields) - len("x-last") - 32
    return fields + [("x-last", "w" * rest)]


MAX_HEADER_LIST = 16777216


def framed(fields, fragment, end_stream=False):
    """A step sending `fields` as one header block in frames of `fragment` bytes."""
    return lambda peer: peer.header_block(peer.stream_id, fields, end_stream, max_fragment=fragment)


def continuation_flood(count):
    """A step opening the reply's header block and never ending it: `count`
    empty CONTINUATION frames after the HEADERS frame."""
    def step(peer):
        block = peer.encoder.encode(h2.GRPC_HEADERS)
        flood = frames.raw_frame(frames.CONTINUATION, 0, peer.stream_id) * count
        try:
            peer.send(frames.raw_frame(frames.HEADERS, 0, peer.stream_id, block) + flood)
        except OSError:
            pass  # the client ends the connection before it has read them all
    return step


def first_block(fields, huffman=True):
    """A script step sending `fields` as the connection's first header block,
    encoded before the run starts (large blocks take the encoder a while),
    with an encoder of its own, as fresh as the peer's at that point."""
    block = hpack.Encoder().encode(fields, huffman=huffman)
    return lambda peer: peer.send(h2.split_header_block(peer.stream_id, block))


def sent_rst(server, code):
    """The client reset the request's stream with `code`."""
    stream = server.requests[0].stream_id
    return [f for f in server.frames
            if isinstance(f, RstStreamFrame) and f.stream_id == stream and f.error_code == code]


# Each row: (what the server does, its script, the line's text, exit status,
# a check on what the server received or None).
ROWS = [
    # The reply that works.
    ("headers, one message, trailers OK", [h2.reply_headers(), h2.message(hello("Hello World")), h2.trailers(0)],
     b"Greeting: Hello World", 0, None),
    ("everything in one go: message and trailers after headers",
     [h2.reply_headers(), h2.message(hello("x")), h2.trailers(0, None, ("x-extra", "1"))], b"Greeting: x", 0, None),
    ("a zero-length message decodes to an empty reply", [h2.reply_headers(), h2.message(b""), h2.trailers(0)],
     b"Greeting: ", 0, None),
    ("HTTP 500 with gRPC's content type is judged by grpc-status",
     [h2.headers([(":status", "500"), ("content-type", "application/grpc")]), h2.message(hello("ok")), h2.trailers(0)],
     b"Greeting: ok", 0, None),
    ("content type application/grpc+proto",
     [h2.headers([(":status", "200"), ("content-type", "application/grpc+proto")]), h2.message(hello("p")),
      h2.trailers(0)], b"Greeting: p", 0, None),
    ("content type application/grpc;charset=utf-8",
     [h2.headers([(":status", "200"), ("content-type", "application/grpc;charset=utf-8")]), h2.message(hello("c")),
      h2.trailers(0)], b"Greeting: c", 0, None),
    ("a repeated content type, gRPC's first",
     [h2.headers([(":status", "200"), ("content-type", "application/grpc"), ("content-type", "text/html")]),
      h2.message(hello("r1")), h2.trailers(0)], b"Greeting: r1", 0, None),
    ("a repeated content type, gRPC's last",
     [h2.headers([(":status", "200"), ("content-type", "text/html"), ("content-type", "application/grpc")]),
      h2.message(hello("r2")), h2.trailers(0)], b"Greeting: r2", 0, None),
    ("a message of exactly 4194304 bytes passes",
     [h2.reply_headers(), h2.message(frames.sized_reply(MAX_MESSAGE)), h2.trailers(0)], b"Greeting: Hi", 0, None),
    ("a grpc-status-details-bin that matches gives its message",
     [h2.reply_headers(), h2.message(hello("z")), h2.trailers(0, None, ("grpc-status-details-bin",
                                                                        b64(status_record(0, ""))))],
     b"Greeting: z", 0, None),

    # The status at the end.
    ("status NotFound with a percent-encoded message", [h2.trailers_only(5, "no%20greeter%20here%21")],
     grpc_fail(b"NotFound", b"no greeter here!"), 1, None),
    ("a malformed percent escape stays as it is", [h2.trailers_only(13, "100%zz")],
     grpc_fail(b"Internal", b"100%zz"), 1, None),
    ("status 99 has no name", [h2.trailers_only(99)], grpc_fail(b"Code(99)", b""), 1, None),
    ("status -1 is read as unsigned", [h2.trailers_only(-1)], grpc_fail(b"Code(4294967295)", b""), 1, None),
    ("OK without a message is the bare EOF", [h2.reply_headers(), h2.trailers(0)], b"could not greet: EOF", 1, None),
    ("trailers-only OK is the bare EOF too", [h2.trailers_only(0)], b"could not greet: EOF", 1, None),
    ("no grpc-status in the trailers is Unknown", [h2.reply_headers(), h2.trailers(None, "lost")],
     grpc_fail(b"Unknown", b"lost"), 1, None),
    ("a failure status after a message drops the message",
     [h2.reply_headers(), h2.message(hello("dropped")), h2.trailers(7, "denied")],
     grpc_fail(b"PermissionDenied", b"denied"), 1, None),
    ("a status record that matches gives its message",
     [h2.trailers_only(5, "plain", ("grpc-status-details-bin", b64(status_record(5, "from the record"))))],
     grpc_fail(b"NotFound", b"from the record"), 1, None),
    ("a status record whose code differs",
     [h2.trailers_only(5, "plain", ("grpc-status-details-bin", b64(status_record(3, "other"))))],
     grpc_fail(b"Internal", b'grpc-status-details-bin mismatch: grpc-status=5, grpc-message="plain", '
               b'grpc-status-details-bin=code:3 message:"other"'), 1, None),
    ("the stream ends on DATA without trailers", [h2.reply_headers(), h2.message(hello("x"), end_stream=True)],
     grpc_fail(b"Internal", b"server closed the stream without sending trailers"), 1, None),

    # The first header block.
    ("an HTML error page with 503",
     [h2.headers([(":status", "503"), ("content-type", "text/html")], end_stream=True)],
     grpc_fail(b"Unavailable", b"unexpected HTTP status code received from server: 503 (Service Unavailable); "
               b'transport: received unexpected content-type "text/html"'), 1,
     lambda s: sent_rst(s, PROTOCOL_ERROR)),
    ("404 without a content type",
     [h2.headers([(":status", "404")])],
     grpc_fail(b"Unimplemented", b"unexpected HTTP status code received from server: 404 (Not Found); "
               b"malformed header: missing HTTP content-type"), 1, lambda s: sent_rst(s, PROTOCOL_ERROR)),
    ("429 maps to Unavailable",
     [h2.headers([(":status", "429"), ("content-type", "text/plain")])],
     grpc_fail(b"Unavailable", b"unexpected HTTP status code received from server: 429 (Too Many Requests); "
               b'transport: received unexpected content-type "text/plain"'), 1, None),
    ("200 without a content type is Unknown", [h2.headers([(":status", "200")])],
     grpc_fail(b"Unknown", b"malformed header: missing HTTP content-type"), 1, None),
    ("no :status and no content type", [h2.headers([("x-nothing", "1")])],
     grpc_fail(b"Internal", b"malformed header: missing HTTP status; malformed header: missing HTTP content-type"),
     1, None),
    ("a :status that is not a number", [h2.headers([(":status", "ok"), ("content-type", "application/grpc")])],
     grpc_fail(b"Internal", b'transport: malformed http-status: parsing "ok": invalid syntax'), 1,
     lambda s: sent_rst(s, PROTOCOL_ERROR)),
    ("a grpc-status that is not a number", [h2.trailers_only("five")],
     grpc_fail(b"Internal", b'transport: malformed grpc-status: parsing "five": invalid syntax'), 1,
     lambda s: sent_rst(s, PROTOCOL_ERROR)),
    # The headers alone: once the server has ended the stream too, no reset
    # is needed, and none may be sent.
    ("a -bin field that is not base64", [h2.reply_headers(("trace-bin", "a$b"))],
     grpc_fail(b"Internal", b"transport: malformed trace-bin: illegal base64 data at input byte 1"), 1,
     lambda s: sent_rst(s, PROTOCOL_ERROR)),
    ("about 300 KB of response headers in small fields",
     [h2.reply_headers(*small_fields(300000)), h2.message(hello("long")), h2.trailers(0)],
     b"Greeting: long", 0, None),
    ("about 300 KB of trailers in small fields",
     [h2.reply_headers(), h2.message(hello("x")), h2.trailers(5, "not%20here", *small_fields(300000))],
     grpc_fail(b"NotFound", b"not here"), 1, None),
    ("about 2 MB of response headers in 1 KiB frames",
     [framed(h2.GRPC_HEADERS + small_fields(2000000), 1024), h2.message(hello("kb")), h2.trailers(0)],
     b"Greeting: kb", 0, None),
    ("about 0.5 MB of response headers in 256-byte frames",
     [framed(h2.GRPC_HEADERS + small_fields(500000), 256), h2.message(hello("q")), h2.trailers(0)],
     b"Greeting: q", 0, None),
    ("about 3.5 KB of trailers in 1-byte frames",
     [h2.reply_headers(), h2.message(hello("x")),
      framed([("grpc-status", "5"), ("grpc-message", "one%20byte")] + small_fields(3500), 1, end_stream=True)],
     grpc_fail(b"NotFound", b"one byte"), 1, None),
    ("a header list of exactly 16 MiB",
     [first_block(sized_list(MAX_HEADER_LIST)), h2.message(hello("full")), h2.trailers(0)],
     b"Greeting: full", 0, None),
    ("a header list one byte over 16 MiB",
     [first_block(sized_list(MAX_HEADER_LIST + 1))],
     grpc_fail(b"Internal", b"peer header list size exceeded limit"), 1, lambda s: sent_rst(s, FRAME_SIZE_ERROR)),
    ("DATA before the response headers", [h2.message(hello("early")), h2.reply_headers(), h2.trailers(0)],
     grpc_fail(b"Internal", b"transport: received a DATA frame before the response headers"), 1,
     lambda s: sent_rst(s, PROTOCOL_ERROR)),
    ("a second header block without END_STREAM",
     [h2.reply_headers(), h2.message(hello("x")), h2.headers([("grpc-status", "0")])],
     grpc_fail(b"Internal", b"a HEADERS frame cannot appear in the middle of a stream"), 1,
     lambda s: sent_rst(s, PROTOCOL_ERROR)),

    # The message.
    ("one byte over the largest message", [h2.reply_headers(), h2.raw(
        lambda stream: frames.data(stream, b"\0" + (MAX_MESSAGE + 1).to_bytes(4, "big")))],
     grpc_fail(b"ResourceExhausted", b"grpc: received message larger than max (4194305 vs. 4194304)"), 1, None),
    ("compressed flag without an encoding", [h2.reply_headers(), h2.message(hello("x"), flag=1), h2.trailers(0)],
     grpc_fail(b"Internal", b"grpc: compressed flag set with identity or empty encoding"), 1, None),
    ("compressed flag with gzip", [h2.reply_headers(("grpc-encoding", "gzip")), h2.message(hello("x"), flag=1),
                                   h2.trailers(0)],
     grpc_fail(b"Internal", b'grpc: Decompressor is not installed for grpc-encoding "gzip"'), 1, None),
    ("payload format 2", [h2.reply_headers(), h2.message(hello("x"), flag=2), h2.trailers(0)],
     grpc_fail(b"Internal", b"grpc: received unexpected payload format 2"), 1, None),
    ("trailers inside a message", [h2.reply_headers(), h2.data(frames.grpc_message(hello("cut"))[:6]),
                                   h2.trailers(0)],
     grpc_fail(b"Internal", b"unexpected EOF"), 1, None),
    ("a payload that does not decode", [h2.reply_headers(), h2.message(b"\x0a\x05ab"), h2.trailers(0)],
     grpc_fail(b"Internal", b"grpc: failed to unmarshal the received message: proto: cannot parse invalid "
               b"wire-format data"), 1, None),
    ("a second message", [h2.reply_headers(), h2.message(hello("a")), h2.message(hello("b")), h2.trailers(0)],
     grpc_fail(b"Internal", b"cardinality violation: expected <EOF> for non server-streaming RPCs, but received "
               b"another message"), 1, None),

    # The server resets the stream.
    ("RST_STREAM NO_ERROR", [h2.rst(NO_ERROR)],
     grpc_fail(b"Internal", b"stream terminated by RST_STREAM with error code: NO_ERROR"), 1, None),
    ("RST_STREAM PROTOCOL_ERROR after the headers", [h2.reply_headers(), h2.rst(PROTOCOL_ERROR)],
     grpc_fail(b"Internal", b"stream terminated by RST_STREAM with error code: PROTOCOL_ERROR"), 1, None),
    ("RST_STREAM FLOW_CONTROL_ERROR", [h2.rst(FLOW_CONTROL_ERROR)],
     grpc_fail(b"ResourceExhausted", b"stream terminated by RST_STREAM with error code: FLOW_CONTROL_ERROR"), 1, None),
    ("RST_STREAM ENHANCE_YOUR_CALM", [h2.rst(ENHANCE_YOUR_CALM)],
     grpc_fail(b"ResourceExhausted", b"stream terminated by RST_STREAM with error code: ENHANCE_YOUR_CALM"), 1, None),
    ("RST_STREAM CANCEL before the deadline", [h2.rst(CANCEL)],
     grpc_fail(b"Canceled", b"stream terminated by RST_STREAM with error code: CANCEL"), 1, None),
    ("RST_STREAM INADEQUATE_SECURITY", [h2.rst(INADEQUATE_SECURITY)],
     grpc_fail(b"PermissionDenied", b"stream terminated by RST_STREAM with error code: INADEQUATE_SECURITY"), 1, None),
    ("RST_STREAM HTTP_1_1_REQUIRED", [h2.rst(HTTP_1_1_REQUIRED)],
     grpc_fail(b"Internal", b"stream terminated by RST_STREAM with error code: HTTP_1_1_REQUIRED"), 1, None),
    ("RST_STREAM with a code without a name", [h2.rst(0x42)],
     grpc_fail(b"Unknown", b"stream terminated by RST_STREAM with error code: unknown error code 0x42"), 1, None),

    # Transparent retry of a refused first stream.
    ("a refused first stream goes out once more",
     [h2.rst(REFUSED_STREAM), h2.next_request(), h2.reply_headers(), h2.message(hello("again")), h2.trailers(0)],
     b"Greeting: again", 0, lambda s: len(s.requests) == 2 and s.requests[1].stream_id == 3),
    ("a second refusal ends the call",
     [h2.rst(REFUSED_STREAM), h2.next_request(), h2.rst(REFUSED_STREAM)],
     grpc_fail(b"Unavailable", b"stream terminated by RST_STREAM with error code: REFUSED_STREAM"), 1,
     lambda s: len(s.requests) == 2),

    # The connection is lost during the call.
    ("the server closes the connection", [h2.close()],
     grpc_fail(b"Unavailable", b'connection error: desc = "error reading from server: EOF"'), 1, None),
    ("the server closes after a GOAWAY with debug data", [h2.goaway(debug=b"maintenance"), h2.close()],
     grpc_fail(b"Unavailable", b'closing transport due to: connection error: desc = "error reading from server: '
               b'EOF", received prior goaway: code: NO_ERROR, debug data: "maintenance"'), 1, None),
    # A row whose script is a tuple has one script per connection, in order.
    ("a GOAWAY that leaves the stream out sends it on the next connection",
     ([h2.goaway(last_stream_id=0, debug=b"draining")],
      [h2.reply_headers(), h2.message(hello("next")), h2.trailers(0)]),
     b"Greeting: next", 0, lambda s: len(s.peers) == 2 and s.peers[1].requests[0].stream_id == 1),
    ("a GOAWAY that leaves the stream out, twice, refuses it",
     ([h2.goaway(last_stream_id=0, debug=b"draining")], [h2.goaway(last_stream_id=0, debug=b"draining")]),
     grpc_fail(b"Unavailable", b'stream refused by the server\'s GOAWAY: code: NO_ERROR, debug data: "draining"'),
     1, lambda s: len(s.peers) == 2),
    ("a protocol error ends the connection with our GOAWAY", [h2.raw(lambda stream: frames.raw_frame(frames.DATA, 0, 0, b"x"))],
     None, 1, lambda s: [f for f in s.frames if isinstance(f, GoAwayFrame) and f.error_code == PROTOCOL_ERROR]),

    # libnghttp2's own limits on what a server may send, kept on purpose.
    ("a header field over 64 KiB once encoded",
     [first_block(h2.GRPC_HEADERS + [("x-huge", "v" * 70000)], huffman=False)],
     grpc_fail(b"Unavailable", b'connection error: desc = "error reading from server: http2: header block could '
               b'not be decoded (HPACK error, or a header field over the 64 KiB limit)"'), 1, None),
    ("a flood of millions of empty CONTINUATION frames",
     [continuation_flood(3000000)],
     grpc_fail(b"Unavailable", b'connection error: desc = "error reading from server: http2: header block too '
               b'large, or in too many frames"'), 1,
     lambda s: [f for f in s.frames if isinstance(f, GoAwayFrame) and f.error_code == ENHANCE_YOUR_CALM]),

    # The deadline after the request went out.
    ("the server never answers", [h2.pause(1.5)],
     grpc_fail(b"DeadlineExceeded", b"context deadline exceeded"), 1, None),
    ("the server stops inside the message", [h2.reply_headers(), h2.data(frames.grpc_message(hello("cut"))[:6]),
                                             h2.pause(1.5)],
     grpc_fail(b"DeadlineExceeded", b"context deadline exceeded"), 1, None),
]


class CallExchangeTest(unittest.TestCase):

    def test_rows(self):
        for name, script, text, status, check in ROWS:
            scripts = script if isinstance(script, tuple) else (script,)
            with self.subTest(name):
                with h2.Server(scripts[0], then=scripts[1:]) as server:
                    run = run_vantrel("-port", str(server.port))
                self.assertEqual(run.stdout, b"")
                if text is not None:
                    self.assertRegex(run.stderr, line_pattern(text))
                else:
                    self.assertRegex(run.stderr, re.compile(STAMP.encode() + rb"could not greet: [^\n]*\n\Z"))
                self.assertEqual(run.status, status, run.stderr)
                self.assertLess(run.seconds, 5)
                if check is not None:
                    self.assertTrue(check(server), [str(f) for f in server.frames])

    def test_request_stream_as_the_server_receives_it(self):
        script = [h2.reply_headers(), h2.message(hello("Hello World")), h2.trailers(0)]
        with h2.Server(script) as server:
            run = run_vantrel("-port", str(server.port))
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(len(server.requests), 1)
        request = server.requests[0]
        self.assertEqual(request.stream_id, 1)
        names = [name for name, _ in request.fields]
        self.assertEqual(names, [b":method", b":scheme", b":path", b":authority", b"content-type",
                                 b"user-agent", b"te", b"grpc-timeout"])
        fields = dict(request.fields)
        self.assertEqual(fields[b":method"], b"POST")
        self.assertEqual(fields[b":scheme"], b"http")
        self.assertEqual(fields[b":path"], b"/helloworld.Greeter/SayHello")
        self.assertEqual(fields[b":authority"], b"localhost:%d" % server.port)
        self.assertEqual(fields[b"content-type"], b"application/grpc")
        self.assertRegex(fields[b"user-agent"], rb"^vantrel-grpc/\d+\.\d+\.\d+$")
        self.assertEqual(fields[b"te"], b"trailers")
        self.assertRegex(fields[b"grpc-timeout"], rb"^(\d{6,7}u|\d{1,8}n)$")
        if fields[b"grpc-timeout"].endswith(b"u"):
            self.assertLessEqual(int(fields[b"grpc-timeout"][:-1]), 1000000)

        headers = [f for f in server.frames if isinstance(f, HeadersFrame)]
        self.assertEqual(len(headers), 1)
        self.assertIn("END_HEADERS", headers[0].flags)
        self.assertNotIn("END_STREAM", headers[0].flags)
        self.assertEqual(len(request.data_frames), 1, "the request is one DATA frame")
        self.assertEqual(request.data_frames[0].data, bytes.fromhex("00000000070a05576f726c64"))
        self.assertIn("END_STREAM", request.data_frames[0].flags)

        goaways = [f for f in server.frames if isinstance(f, GoAwayFrame)]
        self.assertEqual(len(goaways), 1)
        self.assertEqual((goaways[0].last_stream_id, goaways[0].error_code, goaways[0].additional_data),
                         (1, NO_ERROR, b"client transport shutdown"))
        self.assertIs(server.frames[-1], goaways[0], "the GOAWAY is the last frame")
        self.assertTrue(server.peer.closed, "then the connection closes")

    def test_resend_keeps_the_fields_but_the_timeout(self):
        script = [h2.rst(REFUSED_STREAM), h2.next_request(), h2.reply_headers(), h2.message(hello("again")),
                  h2.trailers(0)]
        with h2.Server(script) as server:
            run = run_vantrel("-port", str(server.port))
        self.assertEqual(run.status, 0, run.stderr)
        first, second = server.requests
        self.assertEqual((first.stream_id, second.stream_id), (1, 3))
        without_timeout = lambda fields: [(n, v) for n, v in fields if n != b"grpc-timeout"]
        self.assertEqual(without_timeout(first.fields), without_timeout(second.fields))
        self.assertEqual([n for n, _ in second.fields][-1], b"grpc-timeout")
        self.assertNotIn(b"grpc-previous-rpc-attempts", [n for n, _ in second.fields])
        self.assertEqual(second.body, first.body)
        goaway = [f for f in server.frames if isinstance(f, GoAwayFrame)][-1]
        self.assertEqual(goaway.last_stream_id, 3, "the highest stream the client opened")


if __name__ == "__main__":
    unittest.main()
