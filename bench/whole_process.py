#!/usr/bin/python3
"""Whole-process benchmark: one greeting per process, as users run it.

Starts the Greeter test server once, then runs, round after round and in a
shuffled order inside each round: vantrel, the plain C floor client and, in
every fifth round (it is slow), a python3-grpcio client. Each process is
started with posix_spawn and reaped with wait4, which gives its CPU time; peak
RSS comes from /usr/bin/time. Prints medians, the vantrel/floor ratio of the
runs paired in each round, and callgrind instruction counts; then the same for
the two fast failures (nothing listening; a silent peer).

  bench/whole_process.py --vantrel build/vantrel --floor build/bench/floor_client
  bench/whole_process.py ... --check-instructions 600000   (CI: one counted run)
  bench/whole_process.py ... --ladder    (also: the floor's rungs towards vantrel's duties)

With --ladder it also runs, interleaved with vantrel and the floor, the rungs
that floor_client.c builds beside the floor (glibc linked dynamically, name
resolution, waiting for the server's SETTINGS, GOAWAY and close, the log line,
an I/O thread), for the greeting and for nothing listening, and prints what
each rung adds: where vantrel's time over the floor goes.
"""
import argparse
import os
import random
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
from harness import GreeterServer, HeldPort  # noqa: E402

PYTHON = "/usr/bin/python3"


def spawn(argv):
    """Runs argv with stdio to /dev/null; returns (status, wall s, cpu s, peak RSS KiB).
    The RSS that wait4 reports for a spawned child starts from this Python
    process's own size, so peak_rss() measures it instead."""
    devnull = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2)]
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - started
    os.close(devnull)
    return os.waitstatus_to_exitcode(status), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def peak_rss(argv, runs=5):
    """The largest peak RSS (KiB) of `runs` runs, measured by /usr/bin/time."""
    worst = 0
    with tempfile.NamedTemporaryFile("r") as out:
        for _ in range(runs):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            out.seek(0)
            worst = max(worst, int(out.read().split()[-1]))
    return worst


def instructions(argv):
    """Instructions of one whole run under callgrind (dynamic loader and all threads included)."""
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *argv],
                         capture_output=True, text=True, timeout=120)
    found = re.search(r"Collected : (\d+)", out.stderr)
    if not found:
        raise RuntimeError("callgrind gave no count:\n" + out.stderr)
    return int(found.group(1)), out.returncode


def measure(clients, rounds, want_status, every=None):
    """clients: {name: argv}. Runs them interleaved, in a shuffled order in
    each round; a client named in `every` ({name: n}) runs in every nth round
    only. Returns {name: [(wall, cpu, rss)]}."""
    results = {name: [] for name in clients}
    every = every or {}
    for round_number in range(rounds):
        names = [n for n in clients if round_number % every.get(n, 1) == 0]
        random.shuffle(names)
        for name in names:
            status, wall, cpu, rss = spawn(clients[name])
            if status != want_status[name]:
                raise RuntimeError("%s exited with %d, not %d" % (name, status, want_status[name]))
            results[name].append((wall, cpu, rss))
    return results


def ms(seconds):
    return "%.2f ms" % (seconds * 1000)


def report(title, results, argvs, pair=("vantrel", "floor")):
    print("\n### %s\n" % title)
    print("| client | runs | median wall | median CPU | peak RSS (max of 5, /usr/bin/time) |")
    print("|---|---|---|---|---|")
    for name, runs in results.items():
        print("| %s | %d | %s | %s | %.2f MiB |" % (
            name, len(runs), ms(statistics.median(r[0] for r in runs)),
            ms(statistics.median(r[1] for r in runs)), peak_rss(argvs[name]) / 1024))
    a, b = pair
    if a in results and b in results:
        ratios = [x[0] / y[0] for x, y in zip(results[a], results[b])]
        print("\n%s/%s wall, median of %d paired runs: %.3f" % (a, b, len(ratios), statistics.median(ratios)))


# The rungs from the floor to vantrel's duties, as bench/CMakeLists.txt builds
# them beside floor_client.
LADDER = [
    ("floor (static, 127.0.0.1, no SETTINGS wait)", "floor_client"),
    ("+ glibc linked dynamically", "floor_1_dynamic"),
    ("+ name resolution of localhost", "floor_2_resolve"),
    ("+ waits for the server's SETTINGS", "floor_3_settings_first"),
    ("+ GOAWAY and close at the end", "floor_4_goaway"),
    ("+ stamped log line", "floor_5_log"),
    ("+ I/O thread (wakes, close handoff, back-off)", "floor_6_thread"),
]


def ladder(title, vantrel, floor, port, rounds, status):
    """Runs the rungs and vantrel interleaved; prints each one's median wall,
    its step over the rung before, and its paired ratio to the floor."""
    directory = os.path.dirname(floor)
    argvs = {name: [os.path.join(directory, exe), port] for name, exe in LADDER}
    argvs["vantrel"] = [vantrel, "-port", port]
    runs = measure(argvs, rounds, {name: status for name in argvs})
    print("\n### Ladder: %s\n" % title)
    print("| client | median wall | step | paired ratio to the floor |")
    print("|---|---|---|---|")
    floor_runs = runs[LADDER[0][0]]
    previous = None
    for name in [n for n, _ in LADDER] + ["vantrel"]:
        wall = statistics.median(r[0] for r in runs[name])
        step = "" if previous is None else "%+.2f ms" % ((wall - previous) * 1000)
        ratio = statistics.median(x[0] / y[0] for x, y in zip(runs[name], floor_runs))
        print("| %s | %s | %s | %.3f |" % (name, ms(wall), step, ratio))
        previous = wall


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vantrel", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--python-every", type=int, default=5,
                        help="run the python3-grpcio client in every Nth round only (it is slow)")
    parser.add_argument("--check-instructions", type=int, metavar="N",
                        help="only count one successful run and fail when it exceeds N")
    parser.add_argument("--ladder", action="store_true",
                        help="also run the floor's rungs towards vantrel's duties (built beside the floor)")
    args = parser.parse_args()
    vantrel, floor = os.path.abspath(args.vantrel), os.path.abspath(args.floor)

    with GreeterServer() as server:
        port = str(server.port)
        if args.check_instructions:
            count, status = instructions([vantrel, "-port", port])
            print("vantrel: %d instructions for one greeting (bound %d), exit status %d"
                  % (count, args.check_instructions, status))
            return 0 if status == 0 and count <= args.check_instructions else 1

        # Warm the server and the page cache first.
        for argv in ([vantrel, "-port", port], [floor, port]):
            spawn(argv)
        ok = {"vantrel": 0, "floor": 0, "python3-grpcio": 0}
        argvs = {"vantrel": [vantrel, "-port", port], "floor": [floor, port],
                 "python3-grpcio": [PYTHON, os.path.join(HERE, "python_client.py"), port]}
        runs = measure(argvs, args.rounds, ok, every={"python3-grpcio": args.python_every})
        report("Successful greeting", runs, argvs)
        v_count, _ = instructions([vantrel, "-port", port])
        f_count, _ = instructions([floor, port])
        print("\ninstructions (callgrind, whole run): vantrel %d, floor %d" % (v_count, f_count))
        if args.ladder:
            ladder("successful greeting", vantrel, floor, port, args.rounds, 0)

    with HeldPort() as held:
        refused = str(held.port)
        argvs = {"vantrel": [vantrel, "-port", refused], "floor": [floor, refused]}
        runs = measure(argvs, args.rounds, {"vantrel": 1, "floor": 1})
        report("Nothing listening", runs, argvs)
        if args.ladder:
            ladder("nothing listening", vantrel, floor, refused, args.rounds, 1)

    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)
        argvs = {"vantrel": [vantrel, "-port", str(silent.getsockname()[1])]}
        runs = measure(argvs, max(3, args.rounds // 20), {"vantrel": 1})
        report("Silent peer (one-second deadline)", runs, argvs)
    late = [r[0] - 1.0 for r in runs["vantrel"]]
    print("\nsilent peer: ends %s (median) / %s (max) after the deadline" % (ms(statistics.median(late)), ms(max(late))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
