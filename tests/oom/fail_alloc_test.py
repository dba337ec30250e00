"""The allocation-failure library (fail_alloc.c) on the probe program
(fail_alloc_probe.cc): every allocation function is counted and fails when its
turn comes, once or onward; counting is exact across threads; a failure while
the dynamic loader holds its lock neither deadlocks nor recurses; and a fatal
signal is recorded with the object it came from, the process still ending by
that signal. The out-of-memory sweep (oom_sweep_test.py) relies on all of it."""
import os
import signal
import tempfile
import unittest

import fail_alloc_report as far
from harness import environment

LIBRARY = os.environ.get("VANTREL_FAIL_ALLOC_LIBRARY")
PROBE = os.environ.get("VANTREL_FAIL_ALLOC_PROBE")

# The probe's "each" scenario: one line per call, in this order, and the
# function the library names for it.
EACH = [("malloc", "malloc"), ("calloc", "calloc"), ("realloc", "realloc"), ("realloc-grow", "realloc"),
        ("reallocarray", "reallocarray"), ("memalign", "memalign"), ("posix_memalign", "posix_memalign"),
        ("aligned_alloc", "aligned_alloc"), ("valloc", "valloc"), ("pvalloc", "pvalloc")]


@unittest.skipUnless(LIBRARY and PROBE, "set VANTREL_FAIL_ALLOC_LIBRARY and VANTREL_FAIL_ALLOC_PROBE")
class ProbeTestCase(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.runs = 0

    def tearDown(self):
        self.tmp.cleanup()

    def probe(self, scenario, fail_at=None, mode="once", timeout=20):
        self.runs += 1
        report = os.path.join(self.tmp.name, "report.%d" % self.runs)
        env = environment(**far.settings(LIBRARY, report, fail_at, mode))
        run = far.run([PROBE, scenario], env, report, timeout)
        self.assertIsNotNone(run.status, "%s did not end within %d s" % (scenario, timeout))
        self.assertIsNotNone(run.report, "%s left no report" % scenario)
        return run

    def lines(self, run):
        return run.stdout.decode().splitlines()


class CountingTest(ProbeTestCase):

    def count_each(self):
        run = self.probe("each")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(self.lines(run), ["%s ok" % name for name, _ in EACH])
        self.assertEqual((run.report.failures, run.report.failed_at), (0, 0))
        return run.report.allocations

    def test_each_function_fails_alone_when_its_turn_comes(self):
        total = self.count_each()
        # The probe's calls are the process's last: the k-th of them is
        # allocation total - len(EACH) + k, frees and realloc(p, 0) not counted.
        for k, (name, function) in enumerate(EACH, 1):
            with self.subTest(call=name):
                n = total - len(EACH) + k
                run = self.probe("each", fail_at=n)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(self.lines(run),
                                 ["%s %s" % (other, "null ENOMEM" if other == name else "ok") for other, _ in EACH])
                report = run.report
                self.assertEqual((report.allocations, report.failures, report.failed_at), (total, 1, n))
                self.assertEqual(report.failed_function, function)
                self.assertEqual(os.path.basename(report.failed_object), os.path.basename(PROBE))
                self.assertFalse(far.in_glibc(report.failed_object))

    def test_onward_fails_that_call_and_every_later_one(self):
        total = self.count_each()
        first = 4
        run = self.probe("each", fail_at=total - len(EACH) + first, mode="onward")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(self.lines(run), ["%s %s" % (name, "ok" if k < first else "null ENOMEM")
                                           for k, (name, _) in enumerate(EACH, 1)])
        self.assertEqual(run.report.failures, len(EACH) - first + 1)
        self.assertEqual(run.report.failed_function, "realloc")

    def test_a_number_past_the_last_call_fails_nothing(self):
        total = self.count_each()
        for mode in ("once", "onward"):
            with self.subTest(mode=mode):
                run = self.probe("each", fail_at=total + 1, mode=mode)
                self.assertEqual(self.lines(run), ["%s ok" % name for name, _ in EACH])
                self.assertEqual((run.report.allocations, run.report.failures, run.report.failed_at), (total, 0, 0))

    def test_threads_are_counted_exactly(self):
        counts = {self.probe("threads").report.allocations for _ in range(3)}
        self.assertEqual(len(counts), 1, "the same calls give the same count: %s" % counts)
        total = counts.pop()
        self.assertGreaterEqual(total, 4 * 20000)
        # Four threads racing through the failing stretch: every call from the
        # first failed one on is counted once and failed once.
        fail_at = total - 40000
        run = self.probe("threads", fail_at=fail_at, mode="onward")
        self.assertEqual(run.status, 0, run.stderr)
        report = run.report
        self.assertEqual(report.failures, report.allocations - fail_at + 1)
        nulls = int(self.lines(run)[-1].split()[1])
        self.assertTrue(0 < nulls <= report.failures, (nulls, report.failures))

    def test_failures_inside_the_dynamic_loader_neither_deadlock_nor_recurse(self):
        # dlopen allocates with the loader's lock held, and the library's
        # dladdr of the failed call takes that lock again, while another
        # thread keeps taking it too. Every allocation of the scenario fails
        # in turn; every run must end, with its failure recorded.
        run = self.probe("dlopen")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(self.lines(run), ["dlopen ok"] * 3)
        total = run.report.allocations
        objects = set()
        for n in range(1, total + 1):
            for mode in ("once", "onward"):
                with self.subTest(fail_at=n, mode=mode):
                    run = self.probe("dlopen", fail_at=n, mode=mode, timeout=10)
                    self.assertEqual(run.report.failed_at, n)
                    objects.add(os.path.basename(run.report.failed_object))
        self.assertTrue(any(far.in_glibc(o) and o.startswith("ld-linux") for o in objects), objects)


class SignalTest(ProbeTestCase):

    def test_a_fatal_signal_is_recorded_with_where_it_came_from(self):
        start_up = self.probe("nothing").report.allocations
        cases = [
            # scenario, signal, whether the recorded origin is in glibc, the
            # probe's own allocation calls (None: the C++ runtime's, not counted here)
            ("segv", signal.SIGSEGV, False, 0),
            ("segv-in-libc", signal.SIGSEGV, True, 0),
            ("abort", signal.SIGABRT, False, 0),
            ("abort-in-libc", signal.SIGABRT, True, 1),
            ("terminate", signal.SIGABRT, False, None),
        ]
        for scenario, sig, glibc, calls in cases:
            with self.subTest(scenario):
                run = self.probe(scenario)
                if calls is not None:
                    self.assertEqual(run.report.allocations, start_up + calls, "the handler's own work is not counted")
                self.assertEqual(run.status, -sig, "the process still ends by the signal")
                self.assertEqual(run.report.signal, sig)
                self.assertTrue(run.report.signal_object, "an origin is found")
                self.assertEqual(far.in_glibc(run.report.signal_object), glibc, run.report.signal_text())
                if not glibc:
                    self.assertEqual(os.path.basename(run.report.signal_object), os.path.basename(PROBE))
                self.assertTrue(run.report.signal_frames)
                self.assertEqual(run.report.signal_failed_object, "", "no call failed")
        self.assertIn(b"terminate called after throwing an instance of 'std::bad_alloc'", run.stderr)

    def test_of_two_threads_crashing_at_once_the_first_is_recorded_and_ends_the_process(self):
        # Whether the second signal comes while the first is being recorded
        # depends on the scheduler; when it does, it must neither end the
        # process first nor cut the record short.
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                run = self.probe("two-crashes")
                report = run.report
                self.assertIn(report.signal, (signal.SIGABRT, signal.SIGSEGV))
                self.assertEqual(run.status, -report.signal, report.signal_text())
                self.assertTrue(report.signal_object, "recorded in full: %s" % report.signal_text())
                self.assertTrue(report.signal_frames)
                if report.later_signal:
                    self.assertEqual({report.signal, report.later_signal}, {signal.SIGABRT, signal.SIGSEGV})

    def test_a_crash_after_a_failed_call_names_the_object_that_made_it(self):
        total = self.probe("strdup-then-segv-in-libc").report.allocations
        run = self.probe("strdup-then-segv-in-libc", fail_at=total)
        self.assertEqual(self.lines(run), ["strdup null"])
        self.assertEqual(run.status, -signal.SIGSEGV)
        report = run.report
        self.assertTrue(far.in_glibc(report.failed_object), report.failure_text())
        self.assertTrue(far.in_glibc(report.signal_object), report.signal_text())
        self.assertTrue(far.in_glibc(report.signal_failed_object), report.signal_failed_object)

    def test_the_handler_works_when_every_allocation_fails(self):
        # From the first call on, everything fails, the C++ runtime's start-up
        # pool and the exception's memory among them, so the throw ends in
        # std::terminate. What the handler itself needs (unwinding, looking up
        # objects) is neither counted nor failed.
        run = self.probe("terminate", fail_at=1, mode="onward")
        self.assertEqual(run.status, -signal.SIGABRT)
        self.assertGreater(run.report.failures, 0)
        self.assertEqual(run.report.failures, run.report.allocations)
        self.assertEqual(run.report.signal, signal.SIGABRT)
        self.assertEqual(os.path.basename(run.report.signal_object), os.path.basename(PROBE))
        self.assertEqual(os.path.basename(run.report.signal_failed_object), os.path.basename(PROBE))


if __name__ == "__main__":
    unittest.main()
