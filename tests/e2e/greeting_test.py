"""The greeting road end to end: the built program against a Greeter server on
python3-grpcio, an independent gRPC implementation, and against a silent peer."""
import os
import socket
import subprocess
import tempfile
import unittest

import frames
import h2_script
from harness import GreeterServer, HeldPort, line_pattern, program, run_vantrel
from hyperframe.frame import GoAwayFrame


class GreetingTest(unittest.TestCase):

    def assertOneLine(self, run, text, status):
        self.assertEqual(run.stdout, b"", "nothing goes to standard output")
        self.assertRegex(run.stderr, line_pattern(text))
        self.assertEqual(run.status, status, run.stderr)

    def test_greets_the_server_with_world(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "names")
            with GreeterServer("--log", log) as server:
                run = run_vantrel("-port", str(server.port))
            with open(log) as f:
                names = f.read().split()
        self.assertOneLine(run, b"Greeting: Hello World", 0)
        self.assertEqual(names, [b"World".hex()], "exactly one call, named World")

    def test_reply_texts_are_printed_byte_for_byte(self):
        cases = [
            ("empty message", ["--reply", ""], b"Greeting: "),
            ("zero-length reply message", ["--reply-hex", ""], b"Greeting: "),
            ("percent signs stay", ["--reply", "100% %s %v done"], b"Greeting: 100% %s %v done"),
            ("a final newline is not doubled", ["--reply", "bye\n"], b"Greeting: bye"),
            ("inner newlines stay", ["--reply", "a\nb"], b"Greeting: a\nb"),
            ("non-ASCII stays", ["--reply", "h\u00e9llo"], "Greeting: h\u00e9llo".encode()),
            ("unknown fields are ignored", ["--reply-hex", "0a02486910071a0178"], b"Greeting: Hi"),
        ]
        for name, options, text in cases:
            with self.subTest(name), GreeterServer(*options) as server:
                self.assertOneLine(run_vantrel("--port", str(server.port)), text, 0)

    def test_a_server_status_is_reported_in_the_status_form(self):
        with GreeterServer("--status", "5", "--details", "no greeter 100% here") as server:
            run = run_vantrel("-port=%d" % server.port)
        self.assertOneLine(
            run, b"could not greet: rpc error: code = NotFound desc = no greeter 100% here", 1)

    def test_a_reply_that_does_not_decode_fails_the_call(self):
        with GreeterServer("--reply-hex", "0a01ff") as server:
            run = run_vantrel("-port", str(server.port))
        self.assertOneLine(
            run, b"could not greet: rpc error: code = Internal desc = grpc: failed to unmarshal "
                 b"the received message: string field contains invalid UTF-8", 1)

    def test_nothing_listening_fails_at_once(self):
        with HeldPort() as held:
            port = held.port
            run = run_vantrel("-port", str(port))
        # Unavailable with the dial error, not the deadline's DeadlineExceeded:
        # the refused connect ended the call at once. The line tells it, not the
        # clock, which a loaded machine can push past the one-second deadline.
        self.assertOneLine(
            run, b'could not greet: rpc error: code = Unavailable desc = connection error: '
                 b'desc = "transport: Error while dialing: dial tcp 127.0.0.1:%d: connect: '
                 b'connection refused"' % port, 1)

    def test_a_silent_peer_runs_into_the_deadline(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen()
            run = run_vantrel("-port", str(listener.getsockname()[1]))
        self.assertOneLine(
            run, b"could not greet: rpc error: code = DeadlineExceeded desc = context deadline "
                 b"exceeded while waiting for connections to become ready", 1)
        self.assertGreaterEqual(run.seconds, 0.95)
        self.assertLess(run.seconds, 10)

    def test_a_slow_server_runs_into_the_deadline_after_the_request(self):
        with GreeterServer("--delay", "3") as server:
            run = run_vantrel("-port", str(server.port))
        self.assertOneLine(
            run, b"could not greet: rpc error: code = DeadlineExceeded desc = context deadline exceeded", 1)
        self.assertGreaterEqual(run.seconds, 0.95)
        self.assertLess(run.seconds, 10)

    def test_closed_standard_descriptors_never_become_the_connection(self):
        # Started without descriptors 0, 1 and 2, the program must not let its
        # socket take descriptor 2: the greeting line would go to the server.
        script = [h2_script.reply_headers(), h2_script.message(frames.proto_string(1, "Hi")),
                  h2_script.trailers(0)]

        def close_standard_descriptors():
            for fd in (0, 1, 2):
                os.close(fd)
        with h2_script.Server(script) as server:
            status = subprocess.run([program(), "-port", str(server.port)], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    preexec_fn=close_standard_descriptors, timeout=20).returncode
        self.assertEqual(status, 0)
        self.assertIsNone(server.error)
        self.assertIsInstance(server.frames[-1], GoAwayFrame, server.frames)


if __name__ == "__main__":
    unittest.main()
