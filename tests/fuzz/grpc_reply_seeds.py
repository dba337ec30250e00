#!/usr/bin/python3
"""Writes seed inputs for grpc_reply_fuzz into the directory given: each is a
shape byte (see grpc_reply_fuzz.cc) and the bytes a server sends after the
client's preface, built with the test peers' frame helpers."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import hpack  # noqa: E402

import frames  # noqa: E402

GRPC = [(":status", "200"), ("content-type", "application/grpc")]


def seeds():
    enc = hpack.Encoder()
    greeting = frames.grpc_message(frames.proto_string(1, "Hello World"))
    start = frames.settings() + frames.settings_ack()
    yield "greeting", start + frames.headers(enc, 1, GRPC) + frames.data(1, greeting) + frames.headers(
        enc, 1, [("grpc-status", "0")], end_stream=True)
    enc = hpack.Encoder()
    yield "trailers_only", start + frames.headers(enc, 1, GRPC + [("grpc-status", "5"), ("grpc-message", "a%20b"),
                                                                  ("grpc-status-details-bin", "CAUSAXg")],
                                                  end_stream=True)
    enc = hpack.Encoder()
    yield "html", start + frames.headers(enc, 1, [(":status", "503"), ("content-type", "text/html")],
                                         end_stream=True)
    enc = hpack.Encoder()
    yield "two_messages", start + frames.headers(enc, 1, GRPC + [("grpc-encoding", "gzip"), ("x-bin", "AAE")]) + \
        frames.data(1, greeting + frames.grpc_message(b"", 1)) + frames.data(1, b"\0\0", end_stream=True)
    yield "reset", start + frames.rst_stream(1, frames.REFUSED_STREAM)
    yield "goaway", start + frames.goaway(0, frames.NO_ERROR, b"bye") + frames.ping()
    enc = hpack.Encoder()
    block = enc.encode(GRPC + [("x-%d" % i, "v" * 20) for i in range(8)])
    yield "continuation", start + frames.raw_frame(frames.HEADERS, 0, 1, block[:30]) + frames.raw_frame(
        frames.CONTINUATION, 0x4, 1, block[30:]) + frames.data(1, greeting[:3])
    yield "window_and_settings", frames.settings(**{"4": 1, "5": 16384}) + frames.window_update(0, 100) + \
        frames.window_update(1, 100)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, body in seeds():
        for shape in (0, 5):  # all at once; and a SETTINGS in front, read 1 byte at a time
            with open(os.path.join(out, "%s_%d" % (name, shape)), "wb") as f:
                f.write(bytes([shape]) + body)


if __name__ == "__main__":
    main()
