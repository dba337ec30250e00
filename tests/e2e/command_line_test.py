"""The command line end to end: every form of the arguments against the built
program, with what it writes on standard error, what it leaves on standard
output, its exit status and, for the forms that set the port, which port it
reaches. Also the program's name in the usage text, and a standard error that
fails or has no reader."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest

from harness import STAMP, GreeterServer, HeldPort, environment, line_pattern, program, run_vantrel

USAGE = (b'Usage of %s:\n'
         b'  -port string\n'
         b'    \tPort to listen on (default "50051")\n')

# argv[0] as a path with directories and bytes that a formatter or a shortening
# to the last path component would change.
ARGV0 = b"./odd dir/../odd dir/van%strel\xff"

DEFAULT_PORT = 50051

# The one line of a call that failed because nothing could be reached.
UNAVAILABLE_LINE = re.compile(
    rb"\A" + STAMP.encode() + rb"could not greet: rpc error: code = Unavailable desc = [^\n]*\n\Z")

# Outcomes of the table below.
HELP = ("help",)


def error(message):
    """The message line, then the usage text; status 2."""
    return ("error", message)


def reaches(port):
    """The greeting of the server on `port` ("P", or DEFAULT_PORT); status 0."""
    return ("reaches", port)


def port_text(text):
    """A port text that no server can listen on goes to the dialer as it is:
    the call fails as Unavailable, naming the text; status 1."""
    return ("port text", text)


# The arguments after the program's name, and what follows from them. "{P}"
# stands for the port of a Greeter server, "{Q}" for a listener that must see
# no connection from a run that ends in parsing.
TABLE = [
    ([], reaches(DEFAULT_PORT)),
    (["-port={P}"], reaches("P")),
    (["--port={P}"], reaches("P")),
    (["-port", "{P}"], reaches("P")),
    (["--port", "{P}"], reaches("P")),
    (["-port="], port_text("")),
    (["-port", ""], port_text("")),
    (["-port=a=b"], port_text("a=b")),
    (["-port", "1", "-port", "{P}"], reaches("P")),
    (["-port", "-h"], port_text("-h")),
    (["extra", "-port", "1"], reaches(DEFAULT_PORT)),
    (["--", "-port", "1"], reaches(DEFAULT_PORT)),
    (["-", "-port", "1"], reaches(DEFAULT_PORT)),
    (["-h"], HELP),
    (["-help"], HELP),
    (["--h"], HELP),
    (["--help"], HELP),
    (["-help=1"], HELP),
    (["-port", "{Q}", "-h"], HELP),
    (["-h", "-x"], HELP),
    (["-x"], error(b"flag provided but not defined: -x")),
    (["--x=1"], error(b"flag provided but not defined: -x")),
    (["-Port", "1"], error(b"flag provided but not defined: -Port")),
    (["-p", "1"], error(b"flag provided but not defined: -p")),
    (["-port99"], error(b"flag provided but not defined: -port99")),
    (["-x", "-h"], error(b"flag provided but not defined: -x")),
    (["-port", "{Q}", "-x"], error(b"flag provided but not defined: -x")),
    (["-port"], error(b"flag needs an argument: -port")),
    (["---port", "1"], error(b"bad flag syntax: ---port")),
    (["-=1"], error(b"bad flag syntax: -=1")),
]


def greeting_for(port):
    """What the server for `port` ("P", or DEFAULT_PORT) puts before the name."""
    return "port %s greets " % port


class CommandLineTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.env = environment()
        cls.server = GreeterServer("--greeting", greeting_for("P"))
        cls.refusing = HeldPort()
        try:
            cls.default_server = GreeterServer(
                "--port", str(DEFAULT_PORT), "--greeting", greeting_for(DEFAULT_PORT))
        except RuntimeError:
            cls.default_server = None  # the port is taken by something else
        cls.silent = socket.socket()
        cls.silent.bind(("127.0.0.1", 0))
        cls.silent.listen()
        cls.silent.setblocking(False)

    @classmethod
    def tearDownClass(cls):
        cls.silent.close()
        cls.refusing.close()
        cls.server.close()
        if cls.default_server:
            cls.default_server.close()

    def fill(self, args):
        p, q = str(self.server.port), str(self.silent.getsockname()[1])
        return [a.replace("{P}", p).replace("{Q}", q) for a in args]

    def assertNoConnection(self):
        try:
            conn, _ = self.silent.accept()
        except BlockingIOError:
            return
        conn.close()
        self.fail("a run that ended in parsing connected to the server")

    def test_every_form_of_the_arguments(self):
        for args, outcome in TABLE:
            with self.subTest(args=args):
                run = run_vantrel(*self.fill(args), argv0=ARGV0, env=self.env)
                self.assertEqual(run.stdout, b"", "nothing goes to standard output")
                kind = outcome[0]
                if kind == "help":
                    self.assertEqual(run.stderr, USAGE % ARGV0)
                    self.assertEqual(run.status, 0)
                    self.assertNoConnection()
                elif kind == "error":
                    self.assertEqual(run.stderr, outcome[1] + b"\n" + USAGE % ARGV0)
                    self.assertEqual(run.status, 2)
                    self.assertNoConnection()
                elif kind == "reaches":
                    port = self.server.port if outcome[1] == "P" else outcome[1]
                    if port == DEFAULT_PORT and self.default_server is None:
                        self.skipTest("port %d is taken by another program" % DEFAULT_PORT)
                    text = ("Greeting: " + greeting_for(outcome[1]) + "World").encode()
                    self.assertRegex(run.stderr, line_pattern(text))
                    self.assertEqual(run.status, 0, run.stderr)
                else:
                    self.assertRegex(run.stderr, UNAVAILABLE_LINE)
                    self.assertIn(outcome[1].encode(), run.stderr)
                    self.assertEqual(run.status, 1, run.stderr)

    def test_usage_names_the_program_as_started_through_a_symlink(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "bin dir"))
            os.symlink(program(), os.path.join(tmp, "bin dir", "vantrel-link"))
            proc = subprocess.run(["./bin dir/vantrel-link", "--help"], cwd=tmp,
                                  capture_output=True, timeout=20, env=self.env)
        self.assertEqual(proc.stderr, USAGE % b"./bin dir/vantrel-link")
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.returncode, 0)

    def run_with_stderr(self, args, stderr, preexec_fn=None):
        proc = subprocess.run([program(), *args], stdout=subprocess.PIPE, stderr=stderr,
                              timeout=20, env=self.env, preexec_fn=preexec_fn)
        self.assertEqual(proc.stdout, b"")
        return proc.returncode

    def runs_that_end_in_each_way(self):
        """Arguments for each ending: help, option error, greeting, failed call."""
        return [(["-h"], 0), (["-x"], 2), (["-port", str(self.server.port)], 0),
                (["-port", str(self.refusing.port)], 1)]

    def test_a_standard_error_without_reader_ends_the_process_by_sigpipe(self):
        for args, _ in self.runs_that_end_in_each_way():
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    status = self.run_with_stderr(args, write_end)
                finally:
                    os.close(write_end)
                self.assertEqual(status, -signal.SIGPIPE)

    def test_a_failed_write_to_standard_error_keeps_the_exit_status(self):
        for args, want in self.runs_that_end_in_each_way():
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                self.assertEqual(self.run_with_stderr(args, full), want)
        # A closed standard error, for the runs that end before any socket could
        # take its descriptor number.
        for args, want in (["-h"], 0), (["-x"], 2):
            with self.subTest(args=args, stderr="closed"):
                self.assertEqual(
                    self.run_with_stderr(args, None, preexec_fn=lambda: os.close(2)), want)


if __name__ == "__main__":
    unittest.main()
