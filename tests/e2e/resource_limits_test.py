"""The program under tight resource limits, set on the child process only: a
small stack limit, and an address-space limit while a server sends a reply of
the largest size. Whatever the limit, a run greets or writes exactly one
stamped line and ends with status 1: never a crash, an abort or silence.

Sanitizer builds are left out: their runtimes need far more address space and
stack than the program itself."""
import os
import re
import resource
import unittest

import frames
import h2_script as h2
from harness import STAMP, GreeterServer, line_pattern, run_vantrel

MAX_MESSAGE = 4194304


def limit(kind, size):
    def apply():
        resource.setrlimit(kind, (size, size))
    return apply


@unittest.skipIf(os.environ.get("VANTREL_SANITIZE"), "sanitizer runtimes need more than these limits")
class ResourceLimitsTest(unittest.TestCase):

    def test_a_small_stack_limit_still_greets(self):
        with GreeterServer() as server:
            for kib in (32, 64):
                with self.subTest(stack_kib=kib):
                    run = run_vantrel("-port", str(server.port),
                                      preexec_fn=limit(resource.RLIMIT_STACK, kib << 10))
                    self.assertEqual(run.status, 0, run.stderr)
                    self.assertRegex(run.stderr, line_pattern(b"Greeting: Hello World"))

    def test_an_address_space_limit_greets_or_fails_with_one_line(self):
        one_line = re.compile(STAMP.encode() + rb"(Greeting: |could not greet: |did not connect: )[^\n]*\n\Z")
        outcomes = set()
        for name, reply in (("unknown field", frames.sized_reply(MAX_MESSAGE)),
                            ("message text", frames.sized_reply(MAX_MESSAGE, field_number=1, head=b""))):
            # Denser where the outcome turns: the reply needs its 4 MiB once
            # on the connection's side and once decoded.
            for mib in (6, 8, 9, 10, 11, 12, 13, 14, 16, 20, 24, 32, 40):
                with self.subTest(reply=name, address_space_mib=mib):
                    server = h2.Server([h2.reply_headers(), h2.message(reply), h2.trailers(0)], timeout=5)
                    try:
                        run = run_vantrel("-port", str(server.port),
                                          preexec_fn=limit(resource.RLIMIT_AS, mib << 20))
                    finally:
                        server.join()
                    self.assertGreaterEqual(run.status, 0, "ended by signal %d" % -run.status)
                    self.assertEqual(run.stdout, b"")
                    self.assertRegex(run.stderr, one_line)
                    self.assertEqual(run.status, 0 if b"Greeting: " in run.stderr[:40] else 1, run.stderr[:200])
                    outcomes.add(run.status)
        self.assertEqual(outcomes, {0, 1}, "the range covers both a failure for want of memory and a greeting")


if __name__ == "__main__":
    unittest.main()
