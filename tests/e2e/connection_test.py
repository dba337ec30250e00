"""The server connection end to end: the built program against scripted peers
(raw sockets, and h2_script's HTTP/2 server on hyperframe/hpack), the
python3-grpcio Greeter server behind a capturing relay, a recording CONNECT
proxy of the test's own and Debian's tinyproxy.

Covers the target text (escapes, control characters, the query and fragment
rule, the address dialled and the ":authority" sent), the first connection
attempt (silent peer, closing peer, wrong first frame, unresolvable ports), the
close (GOAWAY on the normal end only) and the HTTPS proxy setting (bypassed for
a digits port, asked for a letters port). Every wait is bounded.
"""
import base64
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import hpack
from hyperframe.frame import GoAwayFrame, HeadersFrame

import frames
import h2_script
from harness import STAMP, GreeterServer, HeldPort, environment, line_pattern, run_vantrel

# Longest a peer waits for the program: far beyond its one-second deadline.
PEER_TIMEOUT = 10.0
SHUTDOWN_DEBUG = b"client transport shutdown"


def unavailable(desc):
    """The line of a failed first attempt whose error text is `desc`."""
    return (b'could not greet: rpc error: code = Unavailable desc = connection error: desc = "'
            + desc + b'"')


def dial_failure(message):
    return unavailable(b"transport: Error while dialing: " + message)


def percent_encoded(text):
    return "".join("%%%02X" % ord(c) for c in text)


# ---- peers -------------------------------------------------------------------

class Peer:
    """Serves one accepted connection with `serve(conn)` on a thread of its own.
    join() gives what serve returned and re-raises what it raised."""

    def __init__(self, serve):
        self.listener = frames.listen()
        self.port = frames.port_of(self.listener)
        self.accepted = False
        self._serve = serve
        self._result = None
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            conn = frames.accept(self.listener, PEER_TIMEOUT)
        except (socket.timeout, OSError):
            return
        self.accepted = True
        with conn:
            try:
                self._result = self._serve(conn)
            except Exception as error:  # handed to the test by join()
                self._error = error

    def join(self):
        self._thread.join(PEER_TIMEOUT + 5)
        self.listener.close()
        if self._thread.is_alive():
            raise AssertionError("the peer did not finish in time")
        if self._error is not None:
            raise self._error
        return self._result


# The scripted server's answer to the call: "Hello World", status 0.
GREET = [h2_script.reply_headers(),
         h2_script.message(frames.proto_string(1, "Hello World")),
         h2_script.trailers(0)]


def greet(conn, opening=frames.settings() + frames.settings_ack()):
    """Plays the greeting on an accepted connection, with h2_script's Peer:
    reads the client's preface and SETTINGS, sends `opening`, reads the
    request, answers it with GREET, then reads until the client closes."""
    peer = h2_script.Peer(conn)
    frames.read_preface(conn, PEER_TIMEOUT)
    peer.read_frame(PEER_TIMEOUT)  # the client's SETTINGS
    peer.send(opening)
    peer.read_request(PEER_TIMEOUT)
    for step in GREET:
        step(peer)
    peer.read_until_close(PEER_TIMEOUT)


def scripted_server(script):
    """h2_script's server: it completes the set-up, reads the request, plays
    `script`, then records what the client sends until it closes."""
    return h2_script.Server(script, timeout=PEER_TIMEOUT)


def authority(server):
    return dict(server.requests[0].fields).get(b":authority") if server.requests else None


def capturing_relay(upstream, record):
    """A Peer's serve function: forwards the client's connection to
    127.0.0.1:`upstream`, appending every byte the client sends to `record`."""
    def serve(client):
        with socket.create_connection(("127.0.0.1", upstream), timeout=PEER_TIMEOUT) as server:
            back = threading.Thread(target=_pump, args=(server, client, None), daemon=True)
            back.start()
            _pump(client, server, record)
            back.join(PEER_TIMEOUT)
    return serve


def _pump(source, sink, record):
    """Copies until `source` ends, then ends `sink`'s writing side."""
    source.settimeout(PEER_TIMEOUT)
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            if record is not None:
                record += chunk
            sink.sendall(chunk)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Listener:
    """Accepts connections on a free loopback port in a thread of its own, and
    hands each to `accepted(conn)`, until close()."""

    def __init__(self, backlog=8):
        self.listener = frames.listen(backlog=backlog)
        self.port = frames.port_of(self.listener)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def _accept_loop(self):
        self.listener.settimeout(0.05)
        while not self._stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted(conn)

    def accepted(self, conn):
        raise NotImplementedError

    def close(self):
        self._stop.set()
        self._thread.join(PEER_TIMEOUT)
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class RecordingProxy(Listener):
    """A CONNECT proxy of the test's own: keeps each request head it receives,
    answers with `answer`, and after a 200 answer tunnels to 127.0.0.1:`upstream`."""

    def __init__(self, answer=b"HTTP/1.1 200 Connection established\r\n\r\n", upstream=None):
        self.answer = answer
        self.upstream = upstream
        self.requests = []
        self._workers = []
        super().__init__()

    def accepted(self, conn):
        worker = threading.Thread(target=self._serve, args=(conn,), daemon=True)
        worker.start()
        self._workers.append(worker)

    def _serve(self, conn):
        with conn:
            conn.settimeout(PEER_TIMEOUT)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    head += chunk
            except OSError:
                pass
            self.requests.append(head)
            if b"\r\n\r\n" not in head:
                return
            conn.sendall(self.answer)
            if self.upstream is None or not self.answer.startswith(b"HTTP/1.1 200"):
                return
            with socket.create_connection(("127.0.0.1", self.upstream), timeout=PEER_TIMEOUT) as server:
                rest = head[head.index(b"\r\n\r\n") + 4:]
                if rest:
                    server.sendall(rest)
                back = threading.Thread(target=_pump, args=(server, conn, None), daemon=True)
                back.start()
                _pump(conn, server, None)
                back.join(PEER_TIMEOUT)

    def close(self):
        super().close()
        for worker in self._workers:
            worker.join(PEER_TIMEOUT)


class Tinyproxy:
    """Debian's tinyproxy in the foreground on a free port, with a config of the
    test's own: CONNECT only to port 1, so that a request for any other port is
    refused with 403 without the proxy dialling anything."""

    def __init__(self, tmp):
        binary = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
        if not os.path.exists(binary):
            raise unittest.SkipTest("tinyproxy is not installed (tools/setup installs it)")
        # tinyproxy cannot take port 0: the port stays held until it is closed.
        self._held = HeldPort(shared=True)
        self.port = self._held.port
        config = os.path.join(tmp, "tinyproxy.conf")
        self.log_path = os.path.join(tmp, "tinyproxy.log")
        with open(config, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 10\nMaxClients 8\n"
                    "LogLevel Connect\nConnectPort 1\n" % self.port)
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary, "-d", "-c", config], stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + PEER_TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise AssertionError("tinyproxy did not start: %r" % self.log())
                time.sleep(0.05)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
        self._held.close()


# ---- tests ---------------------------------------------------------------------

class ConnectionTestCase(unittest.TestCase):
    # A first attempt that fails ends the call at once with Unavailable and the
    # attempt's error; one that never finishes ends at the one-second deadline
    # with DeadlineExceeded "... while waiting for connections to become ready".
    # The line tells the two apart, so no test here bounds a run's time from
    # above by less than the deadline: a loaded machine may take that long to
    # start the program.

    def assertOneLine(self, run, text, status):
        self.assertEqual(run.stdout, b"", "nothing goes to standard output")
        self.assertRegex(run.stderr, line_pattern(text))
        self.assertEqual(run.status, status, run.stderr)

    def assertGreeted(self, run):
        self.assertOneLine(run, b"Greeting: Hello World", 0)


class TargetTest(ConnectionTestCase):

    def test_bad_escapes_and_control_characters_fail_creation(self):
        cases = [
            ("50%zz", rb'parse "passthrough:///localhost:50%zz": invalid URL escape "%zz"'),
            ("50051%", rb'parse "passthrough:///localhost:50051%": invalid URL escape "%"'),
            ("50051%4", rb'parse "passthrough:///localhost:50051%4": invalid URL escape "%4"'),
            ("50051#%zz", rb'parse "passthrough:///localhost:50051#%zz": invalid URL escape "%zz"'),
            ("50051?a#%zz", rb'parse "passthrough:///localhost:50051?a#%zz": invalid URL escape "%zz"'),
            ("50051\t", rb'parse "passthrough:///localhost:50051\t": net/url: invalid control character in URL'),
            ("\x1b[1m", rb'parse "passthrough:///localhost:\x1b[1m": net/url: invalid control character in URL'),
            ("%zz\x7f", rb'parse "passthrough:///localhost:%zz\x7f": net/url: invalid control character in URL'),
        ]
        for port, text in cases:
            with self.subTest(port=port):
                run = run_vantrel("-port", port, env=environment())
                self.assertOneLine(run, b"did not connect: " + text, 1)

    def test_query_fragment_and_escapes_reach_the_port_with_a_clean_authority(self):
        for form in ("{}?x", "{}#x", "{}?", "{}?%zz", "{}?a b#c d", "escaped"):
            with self.subTest(form=form):
                with scripted_server(GREET) as server:
                    port = percent_encoded(str(server.port)) if form == "escaped" else form.format(server.port)
                    run = run_vantrel("-port", port, env=environment())
                self.assertIsNone(server.error)
                self.assertGreeted(run)
                self.assertEqual(authority(server), b"localhost:%d" % server.port)

    def test_an_escaped_port_reaches_a_real_server(self):
        with GreeterServer() as server:
            run = run_vantrel("-port", percent_encoded(str(server.port)), env=environment())
        self.assertGreeted(run)

    def test_ports_that_do_not_resolve_fail_the_attempt(self):
        cases = [
            ("no-such-service", b"dial tcp: address localhost:no-such-service: unknown port"),
            ("%00", rb"dial tcp: address localhost:\x00: unknown port"),
            ("80%00", rb"dial tcp: address localhost:80\x00: unknown port"),
            ("70000", b"dial tcp: address localhost:70000: invalid port"),
            ("1:2", b"dial tcp: address localhost:1:2: too many colons in address"),
            ("", b"dial tcp 127.0.0.1:0: connect: connection refused"),
        ]
        for port, message in cases:
            with self.subTest(port=port):
                run = run_vantrel("-port=" + port, env=environment())
                self.assertOneLine(run, dial_failure(message), 1)


class FirstAttemptTest(ConnectionTestCase):

    def test_a_silent_peer_receives_only_the_preface_and_an_empty_settings_frame(self):
        peer = Peer(lambda conn: frames.recv_until_close(conn, PEER_TIMEOUT))
        run = run_vantrel("-port", str(peer.port), env=environment())
        received, closed = peer.join()
        self.assertOneLine(run, b"could not greet: rpc error: code = DeadlineExceeded desc = "
                                b"context deadline exceeded while waiting for connections to become ready", 1)
        self.assertGreaterEqual(run.seconds, 0.95)
        self.assertLess(run.seconds, 5)
        self.assertTrue(closed, "the connection ends with the process")
        self.assertEqual(received, frames.PREFACE + frames.EMPTY_SETTINGS)

    def test_a_peer_that_closes_fails_the_attempt_at_once(self):
        def read_then_close(conn):
            frames.recv_exact(conn, len(frames.PREFACE) + len(frames.EMPTY_SETTINGS), PEER_TIMEOUT)
        peer = Peer(read_then_close)
        run = run_vantrel("-port", str(peer.port), env=environment())
        peer.join()
        self.assertOneLine(run, unavailable(b"error reading server preface: EOF"), 1)

        # Closed before the client's bytes arrive: the system may report a reset
        # instead of EOF, but it is the same failure.
        peer = Peer(lambda conn: None)
        run = run_vantrel("-port", str(peer.port), env=environment())
        peer.join()
        self.assertRegex(run.stderr, re.compile(
            STAMP.encode() + re.escape(unavailable(b"error reading server preface: ")[:-1])
            + rb'[^"\n]+"\n\Z'))
        self.assertEqual(run.status, 1)

    def test_the_first_frame_must_be_settings(self):
        encoder = hpack.Encoder()
        cases = [
            ("PING", frames.ping()),
            ("GOAWAY", frames.goaway(0, frames.PROTOCOL_ERROR, b"go away")),
            ("HEADERS", frames.headers(encoder, 1, [(":status", "200")])),
            ("DATA", frames.data(1, b"x")),
            ("WINDOW_UPDATE", frames.window_update(0, 1024)),
            ("0x42", frames.raw_frame(0x42, 0, 0, b"??")),
            # An HTTP/1.1 server's answer read as a frame header: type 'P' (0x50).
            ("0x50", b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"),
        ]
        prefix = unavailable(b"initial http2 frame from server is not a settings frame: ")[:-1]
        for kind, first in cases:
            with self.subTest(kind=kind):
                def send_first(conn, first=first):
                    frames.read_preface(conn, PEER_TIMEOUT)
                    conn.sendall(first)
                    return frames.recv_until_close(conn, PEER_TIMEOUT)
                peer = Peer(send_first)
                run = run_vantrel("-port", str(peer.port), env=environment())
                received, closed = peer.join()
                self.assertRegex(run.stderr, re.compile(
                    STAMP.encode() + re.escape(prefix) + rb'[^"\n]*' + re.escape(kind.encode())
                    + rb'[^"\n]*"\n\Z', re.IGNORECASE))
                self.assertEqual(run.status, 1)
                self.assertTrue(closed)
                sent = frames.split_frames(received)  # what followed the preface
                self.assertFalse([f for f in sent if isinstance(f, HeadersFrame)],
                                 "no request goes out on a failed attempt")

    def test_a_settings_acknowledgement_with_a_payload_fails_the_attempt(self):
        def send_first(conn):
            frames.read_preface(conn, PEER_TIMEOUT)
            conn.sendall(frames.raw_frame(frames.SETTINGS, 0x1, 0, b"\0\x03\0\0\0\x64"))
            return frames.recv_until_close(conn, PEER_TIMEOUT)
        peer = Peer(send_first)
        run = run_vantrel("-port", str(peer.port), env=environment())
        peer.join()
        self.assertOneLine(run, unavailable(b"error reading server preface: http2: SETTINGS acknowledgement with a payload"), 1)

    def test_a_settings_acknowledgement_first_counts_as_settings(self):
        peer = Peer(lambda conn: greet(conn, frames.settings_ack() + frames.settings()))
        run = run_vantrel("-port", str(peer.port), env=environment())
        peer.join()
        self.assertGreeted(run)


class EveryConnection(Listener):
    """A server that serves connections one after the other, the i-th (from
    0) with `serve(conn, i)`, counting them: `count` holds the count of the run
    since the last reset()."""

    def __init__(self, serve):
        self.count = 0
        self._serve = serve
        super().__init__(backlog=64)

    def accepted(self, conn):
        index = self.count
        self.count += 1
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                self._serve(conn, index)
            except (OSError, EOFError, ValueError):
                pass

    def reset(self):
        self.count = 0


def settings_then(second, gap, close):
    """serve() for EveryConnection: the server's SETTINGS, then `second`, in
    one write or `gap` seconds later; then the close of its sending side, or
    not; then it reads until the client closes."""
    def serve(conn, _):
        if gap:
            conn.sendall(frames.settings())
            time.sleep(gap)
            conn.sendall(second)
        else:
            conn.sendall(frames.settings() + second)
        if close:
            conn.shutdown(socket.SHUT_WR)
        frames.recv_until_close(conn, 2.0)
    return serve


class ReconnectTest(ConnectionTestCase):

    def test_servers_that_end_every_connection_at_once_give_one_line_however_their_bytes_arrive(self):
        # The request never reaches such a server, or it refuses it: the call
        # goes out once more on the next connection, then fails with the
        # cause, the same whether the server's bytes come in one read or two.
        oversized = frames.raw_frame(frames.PING, 0, 0, b"x" * (frames.MAX_FRAME_SIZE + 1))
        cases = [
            ("SETTINGS, GOAWAY(NO_ERROR, 0), FIN", frames.goaway(0), True,
             b'stream refused by the server\'s GOAWAY: code: NO_ERROR, debug data: ""'),
            ("SETTINGS, GOAWAY(PROTOCOL_ERROR, 0, bye)", frames.goaway(0, frames.PROTOCOL_ERROR, b"bye"), False,
             b'stream refused by the server\'s GOAWAY: code: PROTOCOL_ERROR, debug data: "bye"'),
            ("SETTINGS, a frame over the frame size", oversized, False,
             b'connection error: desc = "error reading from server: http2: connection error FRAME_SIZE_ERROR"'),
        ]
        for name, second, close, desc in cases:
            for gap in (0, 0.05):
                with self.subTest(name, gap=gap), EveryConnection(settings_then(second, gap, close)) as server:
                    for _ in range(3):
                        server.reset()
                        run = run_vantrel("-port", str(server.port), env=environment())
                        self.assertOneLine(run, b"could not greet: rpc error: code = Unavailable desc = " + desc, 1)
                        self.assertLessEqual(server.count, 3, "a few connections, not a storm")

    def test_a_server_that_drains_its_first_connection_greets_on_the_next(self):
        # A restart, or a load balancer's drain: SETTINGS, GOAWAY(NO_ERROR, 0)
        # and FIN on the first connection; the second is served.
        def serve(conn, index):
            if index == 0:
                settings_then(frames.goaway(0), 0, True)(conn, index)
            else:
                greet(conn)

        with EveryConnection(serve) as server:
            run = run_vantrel("-port", str(server.port), env=environment())
            self.assertGreeted(run)
            self.assertEqual(server.count, 2)


class CloseTest(ConnectionTestCase):

    def assertOneGoawayAtTheEnd(self, frame_list):
        goaways = [f for f in frame_list if isinstance(f, GoAwayFrame)]
        self.assertEqual(len(goaways), 1, frame_list)
        self.assertIs(frame_list[-1], goaways[0], "the GOAWAY is the last frame")
        self.assertEqual(goaways[0].last_stream_id, 1)
        self.assertEqual(goaways[0].error_code, frames.NO_ERROR)
        self.assertEqual(goaways[0].additional_data, SHUTDOWN_DEBUG)

    def test_the_normal_end_sends_one_goaway_then_closes(self):
        with scripted_server(GREET) as server:
            run = run_vantrel("-port", str(server.port), env=environment())
        self.assertIsNone(server.error)
        self.assertGreeted(run)
        self.assertTrue(server.peer.closed)
        self.assertOneGoawayAtTheEnd(server.frames)

    def test_the_normal_end_with_a_real_server(self):
        sent = bytearray()
        with GreeterServer() as server:
            relay = Peer(capturing_relay(server.port, sent))
            run = run_vantrel("-port", str(relay.port), env=environment())
            relay.join()
        self.assertGreeted(run)
        self.assertTrue(sent.startswith(frames.PREFACE + frames.EMPTY_SETTINGS))
        self.assertOneGoawayAtTheEnd(frames.split_frames(bytes(sent[len(frames.PREFACE):])))

    def test_a_connection_the_server_drains_ends_with_one_goaway(self):
        orders = [
            ("GOAWAY before the reply", [h2_script.goaway(last_stream_id=1)] + GREET),
            ("GOAWAY right after the trailers", GREET + [h2_script.goaway(last_stream_id=1)]),
        ]
        for name, script in orders:
            with self.subTest(name):
                with scripted_server(script) as server:
                    run = run_vantrel("-port", str(server.port), env=environment())
                self.assertIsNone(server.error)
                self.assertGreeted(run)
                self.assertTrue(server.peer.closed)
                self.assertOneGoawayAtTheEnd(server.frames)

    def test_fatal_ends_send_no_goaway(self):
        # The server keeps its socket open: the connection ends with the process.
        not_found = b"could not greet: rpc error: code = NotFound desc = no greeter"
        drain = h2_script.goaway(last_stream_id=1)
        cases = [
            ("server status", [h2_script.trailers_only(5, "no%20greeter")], not_found),
            ("deadline after the request", [],
             b"could not greet: rpc error: code = DeadlineExceeded desc = context deadline exceeded"),
            ("GOAWAY, then a server status", [drain, h2_script.trailers_only(5, "no%20greeter")], not_found),
            ("a server status, then GOAWAY", [h2_script.trailers_only(5, "no%20greeter"), drain], not_found),
            ("GOAWAY, then OK without a message", [drain, h2_script.trailers_only(0)], b"could not greet: EOF"),
        ]
        for name, script, line in cases:
            with self.subTest(name):
                with scripted_server(script) as server:
                    run = run_vantrel("-port", str(server.port), env=environment())
                self.assertIsNone(server.error)
                self.assertOneLine(run, line, 1)
                self.assertTrue(server.peer.closed, "the connection ends with the process")
                self.assertEqual([f for f in server.frames if isinstance(f, GoAwayFrame)], [])


class ProxyTest(ConnectionTestCase):

    def test_the_proxy_is_bypassed_for_a_digits_port_and_an_empty_one(self):
        with RecordingProxy() as proxy, GreeterServer() as server:
            url = "http://user:secret@127.0.0.1:%d" % proxy.port
            for env in (environment(HTTPS_PROXY=url), environment(https_proxy=url),
                        environment(HTTPS_PROXY="socks5://127.0.0.1:1")):
                with self.subTest(env={k: v for k, v in env.items() if "proxy" in k.lower()}):
                    self.assertGreeted(run_vantrel("-port", str(server.port), env=env))
            run = run_vantrel("-port=", env=environment(HTTPS_PROXY=url))
            self.assertOneLine(run, dial_failure(b"dial tcp 127.0.0.1:0: connect: connection refused"), 1)
        self.assertEqual(proxy.requests, [], "nobody asked the proxy")

    def test_the_proxy_is_asked_for_a_letters_port(self):
        credentials = "Proxy-Authorization: Basic %s\r\n" % base64.b64encode(b"user:p@ss").decode()
        cases = [
            ("with credentials", "HTTPS_PROXY", "http://user:p%40ss@127.0.0.1:{}", credentials),
            ("lower-case name, no scheme", "https_proxy", "127.0.0.1:{}", ""),
        ]
        for name, variable, url, extra in cases:
            with self.subTest(name), GreeterServer() as server, \
                    RecordingProxy(upstream=server.port) as proxy:
                run = run_vantrel("-port", "grpcx", env=environment(**{variable: url.format(proxy.port)}))
                self.assertGreeted(run)
                self.assertEqual(proxy.requests, [(
                    "CONNECT localhost:grpcx HTTP/1.1\r\nHost: localhost:grpcx\r\n" + extra
                    + "\r\n").encode()])

    def test_no_proxy_can_exclude_a_letters_port(self):
        with RecordingProxy() as proxy:
            run = run_vantrel("-port", "grpcx", env=environment(
                HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port, NO_PROXY="example.com, *"))
        self.assertOneLine(run, dial_failure(b"dial tcp: address localhost:grpcx: unknown port"), 1)
        self.assertEqual(proxy.requests, [])

    def test_a_refused_tunnel_fails_the_attempt_without_showing_credentials(self):
        answer = b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"
        with RecordingProxy(answer=answer) as proxy:
            run = run_vantrel("-port", "grpcx", env=environment(
                HTTPS_PROXY="http://user:secret@127.0.0.1:%d" % proxy.port))
        self.assertOneLine(run, dial_failure(
            b"proxy 127.0.0.1:%d: CONNECT: the proxy answered 407 Proxy Authentication Required"
            % proxy.port), 1)
        self.assertEqual(len(proxy.requests), 1)
        self.assertNotIn(b"secret", run.stderr)
        self.assertNotIn(base64.b64encode(b"user:secret"), run.stderr)

    def test_tinyproxy_is_bypassed_for_digits_and_asked_for_letters(self):
        with tempfile.TemporaryDirectory() as tmp:
            proxy = Tinyproxy(tmp)
            try:
                env = environment(HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port)
                with GreeterServer() as server:
                    self.assertGreeted(run_vantrel("-port", str(server.port), env=env))
                self.assertNotIn(b"CONNECT localhost", proxy.log())
                run = run_vantrel("-port", "grpcx", env=env)
                log = proxy.log()
            finally:
                proxy.close()
        self.assertOneLine(run, dial_failure(
            b"proxy 127.0.0.1:%d: CONNECT: the proxy answered 403 Access violation" % proxy.port), 1)
        self.assertIn(b"CONNECT localhost:grpcx HTTP/1.1", log)

    def test_a_proxy_setting_that_does_not_parse_fails_creation(self):
        cases = [
            ("socks5://127.0.0.1:1080", b'unsupported proxy scheme "socks5"'),
            ("http://user:secret@127.0.0.1:port", b'invalid proxy port "port"'),
        ]
        for url, reason in cases:
            with self.subTest(url=url):
                run = run_vantrel("-port", "grpcx", env=environment(HTTPS_PROXY=url))
                self.assertOneLine(run, b"did not connect: failed to exit idle mode: "
                                        b"invalid HTTPS_PROXY setting: " + reason, 1)
                self.assertNotIn(b"secret", run.stderr)


if __name__ == "__main__":
    unittest.main()
