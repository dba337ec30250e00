"""Out of memory at any allocation: a whole greeting, against the Greeter server
on python3-grpcio, with each of its allocation calls made to fail in turn.

The allocation-failure library (fail_alloc.c, preloaded) first counts the
calls of one greeting. Then, for every N from 1 to that count plus a margin
(the count varies a little between runs: two threads allocate), the program
runs twice: with only the Nth call failing ("once"), and with the Nth and
every later one failing ("onward"). Each run must:

  - end by itself (runs still going after RUN_TIMEOUT seconds are killed),
    within SLOW seconds: the one-second deadline and a generous margin;
  - not end by a signal, unless it is set aside as glibc's own fault (below);
  - write nothing on standard output;
  - write exactly one line on standard error, and end with the status that
    goes with it:
      0  "YYYY/MM/DD HH:MM:SS Greeting: Hello World"
      1  "YYYY/MM/DD HH:MM:SS could not greet: rpc error: code = ResourceExhausted desc = TEXT"
         or the same with "did not connect:", TEXT not empty
      2  "vantrel: out of memory at start-up" (no stamp)

A run that ended by a signal is set aside as glibc's own fault, not the
program's, only when all of these hold, as the library's report records them:

  1. an allocation made inside glibc failed: the caller of the Nth call
     (dladdr of its return address), or of the last call that failed on the
     thread that got the signal, is libc.so.6, ld-linux-x86-64.so.2,
     libresolv, libm or glibc's name-service modules;
  2. the crash is inside glibc: for SIGSEGV and SIGBUS the faulting
     instruction, for SIGABRT the code that called abort() (found by
     unwinding from the signal), lies in one of those same objects;
  3. the signal the report names is the one that ended the run, and
     standard error holds no "terminate called" (a C++ termination, such as
     an uncaught std::bad_alloc, is always the program's).

So an assertion inside glibc (nss_database.c, say) or a SIGSEGV in the
resolver after glibc's own allocation failed is set aside and counted; a
crash in glibc on a null pointer the program passed on after its own
allocation failed is not. Every other run that breaks a rule is a bad run.
All runs are made; the test then prints a summary per mode and fails once,
with every bad run in a table grouped by kind.
"""
import concurrent.futures
import os
import re
import signal
import tempfile
import time
import unittest
from collections import Counter, defaultdict

import fail_alloc_report as far
from harness import STAMP, GreeterServer, environment, program

LIBRARY = os.environ.get("VANTREL_FAIL_ALLOC_LIBRARY")
MODES = ("once", "onward")
RUN_TIMEOUT = 10.0
SLOW = 5.0
WORKERS = min(16, 2 * len(os.sched_getaffinity(0)))


def margin(allocations):
    """How far past the counted calls the sweep goes: the count varies a
    little between runs, and the last runs fail nothing and must greet."""
    return max(16, allocations // 10)

GREETING = re.compile(STAMP.encode() + rb"Greeting: Hello World\n\Z")
FAILED = re.compile(STAMP.encode() + rb"(could not greet|did not connect): "
                    rb"rpc error: code = ResourceExhausted desc = [^\n]+\n\Z")
START_UP = b"vantrel: out of memory at start-up\n"
# Any stamped failure line, to name the kind of a wrong one.
STAMPED_FAILURE = re.compile(STAMP.encode() + rb"(could not greet|did not connect): "
                             rb"(rpc error: code = (\w+) desc = )?")
TERMINATE = re.compile(rb"terminate called (after throwing an instance of '[^'\n]*'|without an active exception"
                       rb"|recursively)?")
# A type name as the C++ runtime prints it when it cannot demangle it (for
# want of memory): "St9bad_alloc" for std::bad_alloc.
MANGLED_STD = re.compile(r"'St(\d+)(\w+)'")


def demangled(text):
    def std(match):
        length, name = int(match.group(1)), match.group(2)
        return "'std::%s'" % name if len(name) == length else match.group(0)
    return MANGLED_STD.sub(std, text)


# What each run came to.
GREETED, FAILED_ONE_LINE, OUT_AT_START_UP, SET_ASIDE, BAD = (
    "greeted", "failed, one line", "start-up", "set aside", "bad")
OUTCOMES = (GREETED, FAILED_ONE_LINE, OUT_AT_START_UP, SET_ASIDE, BAD)


def glibc_own_fault(run):
    """Whether a run that ended by a signal is glibc's own fault (see above)."""
    report = run.report
    if report is None or run.status is None or run.status >= 0 or report.signal != -run.status:
        return False
    failed_in_glibc = far.in_glibc(report.failed_object) or far.in_glibc(report.signal_failed_object)
    return failed_in_glibc and far.in_glibc(report.signal_object) and b"terminate called" not in run.stderr


def signal_kind(run):
    name = signal.Signals(-run.status).name
    terminate = TERMINATE.search(run.stderr)
    if terminate:
        # A message cut short (another thread's signal ended the process) is
        # named by its start.
        message = terminate.group(0).decode(errors="replace").rstrip() + ("" if terminate.group(1) else " ...")
        return "%s: %s" % (name, demangled(message))
    report = run.report
    if report is not None and report.signal == -run.status and report.signal_object:
        where = "abort() called from" if report.signal == signal.SIGABRT else "in"
        return "%s %s %s" % (name, where, far.short_object(report.signal_object))
    return name


def line_kind(line):
    """A name for a wrong line, the same for lines that differ only in stamp
    or details."""
    failure = STAMPED_FAILURE.match(line)
    if failure:
        verb, code = failure.group(1).decode(), failure.group(3)
        return "%s: %s" % (verb, "code = %s" % code.decode() if code else "not in the status form")
    text = re.sub(rb"^" + STAMP.encode(), b"", line)
    return "line %r" % re.sub(rb"\d+", b"N", text[:40]).decode(errors="replace")


def judge(run):
    """The outcome of one run and, for a bad one, the kind of fault."""
    if run.status is None:
        return BAD, "no end: killed after %g s" % RUN_TIMEOUT
    if run.status < 0:
        return (SET_ASIDE, None) if glibc_own_fault(run) else (BAD, signal_kind(run))
    if not run.stderr:
        return BAD, "nothing on standard error"
    if run.stderr.count(b"\n") != 1 or not run.stderr.endswith(b"\n"):
        return BAD, "%d lines on standard error" % len(run.stderr.rstrip(b"\n").split(b"\n"))
    line = run.stderr
    if GREETING.match(line):
        outcome, status = GREETED, 0
    elif FAILED.match(line):
        outcome, status = FAILED_ONE_LINE, 1
    elif line == START_UP:
        outcome, status = OUT_AT_START_UP, 2
    else:
        return BAD, line_kind(line)
    if run.status != status:
        return BAD, "%s with status %d" % (outcome, run.status)
    if run.stdout:
        return BAD, "output on standard output"
    if run.seconds >= SLOW:
        return BAD, "ended after %g s or more" % SLOW
    return outcome, None


def show(data, size=160):
    text = data[:size].decode("utf-8", "replace")
    return repr(text + ("..." if len(data) > size else ""))[1:-1]


class Sweep:
    """All runs of both modes, judged."""

    def __init__(self, port, greeting_allocations, last, workers, tmp):
        self.port = port
        self.greeting_allocations = greeting_allocations
        self.last = last
        self.tmp = tmp
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            jobs = [(n, mode, pool.submit(self.run_one, n, mode)) for n in range(1, last + 1) for mode in MODES]
            self.runs = [(n, mode, job.result()) for n, mode, job in jobs]
        self.seconds = time.monotonic() - started
        self.workers = workers
        self.judged = [(n, mode, run, *judge(run)) for n, mode, run in self.runs]

    def run_one(self, n, mode):
        report = os.path.join(self.tmp, "report.%s.%d" % (mode, n))
        env = environment(**far.settings(LIBRARY, report, n, mode))
        return far.run([program(), "-port", str(self.port)], env, report, RUN_TIMEOUT)

    def bad(self):
        return [(n, mode, run, kind) for n, mode, run, outcome, kind in self.judged if outcome == BAD]

    def summary(self):
        counts = {mode: Counter() for mode in MODES}
        for n, mode, run, outcome, _ in self.judged:
            counts[mode][outcome] += 1
        out = ["out-of-memory sweep of %s" % program(),
               "one greeting: %d allocation calls; N = 1..%d in each mode, %d runs in %.1f s (%d at a time)"
               % (self.greeting_allocations, self.last, len(self.runs), self.seconds, self.workers),
               ""]
        widths = [6, 5] + [len(o) for o in OUTCOMES]
        header = ["mode", "runs", *OUTCOMES]
        out.append("  ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(header, widths))))
        counts["both"] = counts["once"] + counts["onward"]
        for mode in (*MODES, "both"):
            row = [mode, str(sum(counts[mode].values()))] + [str(counts[mode][o]) for o in OUTCOMES]
            out.append("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(row, widths))))
        aside = [(n, mode, run) for n, mode, run, outcome, _ in self.judged if outcome == SET_ASIDE]
        if aside:
            out += ["", "set aside as glibc's own fault:"]
            for n, mode, run in aside:
                out.append("  N=%-5d %-6s %s; %s" % (n, mode, run.report.failure_text(), run.report.signal_text()))
        return "\n".join(out)

    def bad_table(self):
        groups = defaultdict(list)
        for n, mode, run, kind in self.bad():
            groups[kind].append((n, mode, run))
        out = ["%d bad runs, %d kinds" % (len(self.bad()), len(groups))]
        for kind, runs in sorted(groups.items(), key=lambda item: (-len(item[1]), item[0])):
            out += ["", "%s: %d run%s (once %d, onward %d)" % (
                kind, len(runs), "" if len(runs) == 1 else "s",
                sum(m == "once" for _, m, _ in runs), sum(m == "onward" for _, m, _ in runs))]
            out.append("  %5s  %-6s  %6s  %5s  %s" % ("N", "mode", "status", "time", "failed call; signal"))
            for n, mode, run in runs:
                report = run.report
                what = "(no report)"
                if report:
                    what = "; ".join(t for t in (report.failure_text(), report.signal_text()) if t)
                out.append("  %5d  %-6s  %6s  %5.2f  %s" % (
                    n, mode, "killed" if run.status is None else run.status, run.seconds, what))
                out.append("  %28s  standard error: %s" % ("", show(run.stderr)))
                if run.stdout:
                    out.append("  %28s  standard output: %s" % ("", show(run.stdout)))
        return "\n".join(out)


@unittest.skipUnless(LIBRARY, "set VANTREL_FAIL_ALLOC_LIBRARY to the built fail_alloc library")
@unittest.skipIf(os.environ.get("VANTREL_SANITIZE"), "sanitizer runtimes replace the allocator")
class OutOfMemorySweepTest(unittest.TestCase):

    def test_every_allocation_of_a_greeting_can_fail(self):
        with GreeterServer() as server, tempfile.TemporaryDirectory() as tmp:
            report = os.path.join(tmp, "count")
            counted = far.run([program(), "-port", str(server.port)],
                              environment(**far.settings(LIBRARY, report)), report, RUN_TIMEOUT)
            self.assertEqual(counted.status, 0, counted.stderr)
            self.assertRegex(counted.stderr, GREETING)
            self.assertIsNotNone(counted.report, "the library was not loaded")
            allocations = counted.report.allocations
            self.assertGreater(allocations, 0)
            sweep = Sweep(server.port, allocations, allocations + margin(allocations), WORKERS, tmp)

        print("\n" + sweep.summary() + "\n", flush=True)
        # The sweep did fail calls: nearly every run got as far as its Nth.
        for mode in MODES:
            injected = sum(1 for n, m, run in sweep.runs if m == mode and run.report and run.report.failed_at == n)
            self.assertGreaterEqual(injected, allocations - margin(allocations),
                                    "%s: too few runs reached their failing call" % mode)
        if sweep.bad():
            self.fail("\n" + sweep.bad_table())


if __name__ == "__main__":
    unittest.main()
