"""Shared pieces of the end-to-end tests: running the built program, starting
the Greeter test server, and matching log lines."""
import os
import re
import socket
import subprocess
import time
from dataclasses import dataclass

PEERS = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

# The logger's 20-character local stamp: "YYYY/MM/DD HH:MM:SS ".
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def program():
    path = os.environ.get("VANTREL")
    if not path:
        raise SystemExit("set VANTREL to the built vantrel program")
    return path


@dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes
    seconds: float


def run_vantrel(*args, env=None, timeout=20, argv0=None, preexec_fn=None):
    """Runs the program with `args` (and `argv0` as its name, if given) and
    returns what it did. Every run is bounded by `timeout` seconds;
    `preexec_fn` runs in the child before the program starts."""
    started = time.monotonic()
    proc = subprocess.run([argv0 or program(), *args], executable=program(),
                          capture_output=True, timeout=timeout, env=env, preexec_fn=preexec_fn)
    return Run(proc.returncode, proc.stdout, proc.stderr, time.monotonic() - started)


def environment(**settings):
    """This process's environment without any proxy setting (which could route
    a port text that is not made of digits through a proxy), plus `settings`."""
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.update(settings)
    return env


def line_pattern(text):
    """A regex for one whole log line whose text is `text` (bytes)."""
    return re.compile(STAMP.encode() + re.escape(text) + b"\n\\Z")


class HeldPort:
    """A loopback port that no other program can take while this is open: a
    socket bound to it that never listens, so connections to it are refused.

    With `shared`, the socket allows address reuse, so that one server that
    sets SO_REUSEADDR (tinyproxy does) can listen on the port while it stays
    held, for servers that cannot take port 0 and report their port. Ports
    chosen by bind(0) or for outgoing connections never fall on a held port."""

    def __init__(self, shared=False):
        self.socket = socket.socket()
        if shared:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class GreeterServer:
    """The python3-grpcio Greeter server of tests/peers, on a port of its own
    choosing (port 0) unless `options` name one with --port."""

    def __init__(self, *options):
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(PEERS, "greeter_server.py"), *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.close()
            raise RuntimeError("greeter_server did not start")
        self.port = int(line)

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
