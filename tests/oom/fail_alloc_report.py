"""Running a program under the allocation-failure library (fail_alloc.c) and
reading the report it leaves, however the program ended.

Run as a script, it prints a report file:
    /usr/bin/python3 tests/oom/fail_alloc_report.py REPORT
"""
import os
import re
import signal
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Optional

MAGIC = b"VTFAIL1\0"
# The layout fail_alloc.c describes.
_NUMBERS = struct.Struct("<8sQQQQQ")  # magic, allocations, failures, failed_at, failed_size, failed_offset
_SIGNAL = struct.Struct("<iiQ")  # signal, signal_code, signal_offset


def _text(data, offset, size):
    return data[offset:offset + size].split(b"\0", 1)[0].decode("utf-8", "replace")


@dataclass
class Report:
    allocations: int = 0
    failures: int = 0
    failed_at: int = 0
    failed_size: int = 0
    failed_offset: int = 0
    failed_function: str = ""
    failed_object: str = ""
    failed_symbol: str = ""
    signal: int = 0
    signal_code: int = 0
    signal_offset: int = 0
    signal_object: str = ""
    signal_failed_object: str = ""
    signal_frames: list = field(default_factory=list)
    later_signal: int = 0

    def failure_text(self):
        """The failed call in short, e.g. "#12 malloc(16) by vantrel+0x1a2b"."""
        if not self.failed_at:
            return "no allocation failed"
        where = short_object(self.failed_object)
        if self.failed_symbol:
            where += " (%s)" % self.failed_symbol
        return "#%d %s(%d) by %s+0x%x" % (self.failed_at, self.failed_function, self.failed_size,
                                           where, self.failed_offset)

    def signal_text(self):
        """The signal in short, e.g. "SIGABRT from vantrel+0xcb59"."""
        if not self.signal:
            return ""
        name = signal.Signals(self.signal).name
        origin = "abort() called from" if self.signal == signal.SIGABRT else "at"
        where = "%s+0x%x" % (short_object(self.signal_object), self.signal_offset) if self.signal_object else "?"
        text = "%s %s %s" % (name, origin, where)
        if self.later_signal:
            text += " (then %s on another thread)" % signal.Signals(self.later_signal).name
        return text


def read(path):
    """The report in file `path`, or None when there is none (the library was
    not loaded, or the program ended before its first allocation)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    if len(data) < 2004 or not data.startswith(MAGIC):
        return None
    _, allocations, failures, failed_at, failed_size, failed_offset = _NUMBERS.unpack_from(data, 0)
    sig, code, sig_offset = _SIGNAL.unpack_from(data, 448)
    return Report(
        allocations=allocations, failures=failures, failed_at=failed_at, failed_size=failed_size,
        failed_offset=failed_offset, failed_function=_text(data, 48, 16), failed_object=_text(data, 64, 256),
        failed_symbol=_text(data, 320, 128), signal=sig, signal_code=code, signal_offset=sig_offset,
        signal_object=_text(data, 464, 256), signal_failed_object=_text(data, 720, 256),
        signal_frames=_text(data, 976, 1024).splitlines(), later_signal=struct.unpack_from("<i", data, 2000)[0])


def short_object(path):
    return os.path.basename(path) if path else "?"


# The shared objects of glibc itself: the C library, the dynamic loader, and
# the resolver and name-service modules it loads.
_GLIBC = re.compile(r"(libc|libm|libresolv|libnss_files|libnss_dns|ld-linux(-[\w-]+)?)\.so(\.\d+)*")


def in_glibc(path):
    """Whether `path` (a dladdr or /proc/self/maps object name) is part of glibc."""
    return bool(path) and _GLIBC.fullmatch(os.path.basename(path)) is not None


@dataclass
class Run:
    status: Optional[int]  # None: killed at the time limit
    stdout: bytes
    stderr: bytes
    seconds: float
    report: Optional[Report]


def settings(library, report_path, fail_at=None, mode="once"):
    """The environment entries that load the library and set it up."""
    env = {"LD_PRELOAD": library, "VANTREL_FAIL_ALLOC_REPORT": report_path}
    if fail_at is not None:
        env["VANTREL_FAIL_ALLOC_AT"] = str(fail_at)
        env["VANTREL_FAIL_ALLOC_MODE"] = mode
    return env


def run(argv, env, report_path, timeout):
    """Runs `argv` with `env` (which loads the library, see settings()) and
    returns what it did; a run that outlives `timeout` seconds is killed."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        stdout, stderr = proc.communicate()
        status = None
    seconds = time.monotonic() - started
    return Run(status, stdout, stderr, seconds, read(report_path))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: fail_alloc_report.py REPORT")
    report = read(sys.argv[1])
    if report is None:
        raise SystemExit("%s: no report" % sys.argv[1])
    print("allocations %d, failed %d" % (report.allocations, report.failures))
    print("failed call: %s" % report.failure_text())
    if report.signal:
        print("signal: %s (si_code %d)" % (report.signal_text(), report.signal_code))
        if report.signal_failed_object:
            print("last failed call on that thread by: %s" % report.signal_failed_object)
        for frame in report.signal_frames:
            print("  " + frame)
