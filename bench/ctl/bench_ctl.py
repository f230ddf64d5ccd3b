#!/usr/bin/python3
"""tq80ctl against mbpoll and against the wire, on tq80sim, in one run.

1. One `tq80ctl read temp all`, whole process, against `mbpoll` reading the
   same eight registers once, at 9600 and 115200 bit/s on a pseudo-terminal:
   the two in turn (A B A B ...), wall time and CPU time (user + system, from
   the kernel's accounting of each finished child), medians and the ratio
   pair by pair. Targets: wall at most 0.65 of mbpoll's, CPU no more than it.
2. CPU time per reading in a long run, where start-up no longer counts:
   `tq80ctl watch --interval 10` against mbpoll polling every 10 ms (its
   shortest), for the same time, five runs of each in turn, each on a
   simulator of its own.
3. `tq80ctl watch --interval 0` over a line of eight stations (`-a 1-8`,
   tq80sim --stations 1-8): readings per second against what the wire
   allows (request + reply + 3.5 characters of silence + the device's 2 ms
   turnaround, at 10 bits a character), on a pseudo-terminal and through
   tq80sim's RS-485 gateway on loopback TCP (RTU frames and Modbus TCP), and
   the CPU time per reading. Target: at least 0.9 of the wire's rate.

tq80ctl is timed as installed, from a copy written as an installer writes
it: the linker's own output file measurably costs each run more of the
kernel's time (about 0.2 ms of 2, the same bytes; a copy of it in the same
folder does not), and mbpoll is timed as Debian installed it.

Usage: bench/ctl/bench_ctl.py [BUILD_DIR] [RUNS] [READINGS]
Needs mbpoll (apt-get install mbpoll). Not run by CI.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TURNAROUND_MS = 2.0  # the simulator's, sim/LineSettings.h
REQUEST, REPLY = 8, 21  # bytes of a read of eight registers and of its reply
STATIONS = 8  # watch asks a line of this many devices in turn
# One 3 s sample a side moved by a third between runs on a busy machine.
LONG_PAIRS = 5


def start_sim(sim, args):
    p = subprocess.Popen([sim] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    where = p.stdout.readline().strip()
    if not where:
        sys.exit(f"bench_ctl: tq80sim {' '.join(args)} did not start")
    return p, where


def timed(argv):
    """Wall and CPU milliseconds of one whole process, start-up and exit included."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    wall = (time.perf_counter() - t0) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return wall, cpu


def wire_per_s(baud, request=REQUEST):
    ch = 10 * 1000 / baud
    gap = 1.75 if baud > 19200 else 3.5 * ch
    return 1000 / ((request + REPLY) * ch + gap + TURNAROUND_MS)


def watch(ctl, reach, readings):
    """Readings per second from the first to the last, and CPU ms per reading."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(
        [ctl] + reach + ["-a", f"1-{STATIONS}", "--json", "watch", "--interval", "0", "--count",
                         str(max(1, readings // STATIONS))],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    import json
    from datetime import datetime
    stamps = [datetime.fromisoformat(json.loads(line)["time"].replace("Z", "+00:00"))
              for line in out.splitlines() if '"time"' in line]
    if len(stamps) < 2:
        sys.exit("bench_ctl: watch gave no readings")
    span = (stamps[-1] - stamps[0]).total_seconds()
    return (len(stamps) - 1) / span, cpu / len(stamps)


def long_run(argv, marker, seconds=3.0):
    """CPU milliseconds per reading of a program that polls until Ctrl-C."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(seconds)
    p.send_signal(2)
    out, _ = p.communicate()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return cpu / max(1, out.count(marker))


def long_run_on(sim, baud, argv_for, marker):
    """long_run against a fresh simulator at baud."""
    p, pty = start_sim(sim, ["--baud", str(baud)])
    try:
        return long_run(argv_for(pty), marker)
    finally:
        p.terminate()
        p.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 31
    readings = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    ctl, sim = f"{build}/ctl/tq80ctl", f"{build}/sim/tq80sim"
    for f in (ctl, sim):
        if not os.access(f, os.X_OK):
            sys.exit(f"bench_ctl: {f} is not built")
    installed = tempfile.mkdtemp(prefix="bench_ctl.")
    ctl = shutil.copy2(ctl, os.path.join(installed, "tq80ctl"))

    print("One reading of all eight temperatures, whole process (medians of "
          f"{runs} pairs after a warm-up; ms):\n")
    print("| bit/s | tq80ctl wall | mbpoll wall | wall ratio (target <= 0.65) "
          "| tq80ctl CPU | mbpoll CPU | CPU ratio (target <= 1) |")
    print("|---|---|---|---|---|---|---|")
    sims = []
    try:
        for baud in (9600, 115200):
            p, pty = start_sim(sim, ["--baud", str(baud)])
            sims.append(p)
            a = [ctl, "--device", pty, "--baud", str(baud), "read", "temp", "all"]
            b = ["mbpoll", "-m", "rtu", "-a", "1", "-b", str(baud), "-P", "none", "-s", "1",
                 "-t", "4", "-r", "41", "-c", "8", "-1", pty]
            timed(a), timed(b)
            pairs = [(timed(a), timed(b)) for _ in range(runs)]
            med = lambda xs: statistics.median(xs)
            aw, bw = med([x[0][0] for x in pairs]), med([x[1][0] for x in pairs])
            ac, bc = med([x[0][1] for x in pairs]), med([x[1][1] for x in pairs])
            rw = med([x[0][0] / x[1][0] for x in pairs])
            rc = med([x[0][1] / x[1][1] for x in pairs if x[1][1] > 0])
            print(f"| {baud} | {aw:.1f} | {bw:.1f} | {rw:.2f} | {ac:.2f} | {bc:.2f} | {rc:.2f} |")

        print(f"\nCPU time per reading in runs of 3 s, polling every 10 ms ({LONG_PAIRS} runs a "
              "side in turn; medians, ms):\n")
        print("| bit/s | tq80ctl | mbpoll | ratio (target <= 1) |")
        print("|---|---|---|---|")
        for baud in (9600, 115200):
            pairs = []
            for _ in range(LONG_PAIRS):
                # Each run on a simulator of its own: a program stopped by
                # Ctrl-C in the middle of an exchange leaves the reply to its
                # last request in the line's buffer, and mbpoll, which does
                # not empty the line before a request, then takes each reply
                # one request late, without waiting for any.
                a = long_run_on(sim, baud, lambda pty: [
                    ctl, "--device", pty, "--baud", str(baud), "watch", "--interval", "10"],
                    "CH1")
                b = long_run_on(sim, baud, lambda pty: [
                    "mbpoll", "-m", "rtu", "-a", "1", "-b", str(baud), "-P", "none", "-s", "1",
                    "-t", "4", "-r", "41", "-c", "8", "-l", "10", pty], "Polling slave")
                pairs.append((a, b))
            a = statistics.median(x[0] for x in pairs)
            b = statistics.median(x[1] for x in pairs)
            r = statistics.median(x[0] / x[1] for x in pairs)
            print(f"| {baud} | {a:.3f} | {b:.3f} | {r:.2f} |")

        print(f"\nwatch --interval 0, {readings} readings of {STATIONS} stations in turn "
              "(readings/s):\n")
        print("| bit/s | line | readings/s | wire allows /s | of the wire (target >= 0.9) "
              "| CPU ms a reading |")
        print("|---|---|---|---|---|---|")
        for baud in (9600, 115200):
            line = ["--baud", str(baud), "--stations", f"1-{STATIONS}"]
            p, pty = start_sim(sim, line)
            sims.append(p)
            rate, cpu = watch(ctl, ["--device", pty, "--baud", str(baud)], readings)
            # The simulator hears the request at the bit rate on a
            # pseudo-terminal too, so the line's whole exchange is the limit.
            w = wire_per_s(baud)
            print(f"| {baud} | pseudo-terminal | {rate:.1f} | {w:.1f} | {rate / w:.2f} "
                  f"| {cpu:.3f} |")
            for framing in ("rtu", "mbap"):
                p, addr = start_sim(sim, line + ["--listen", "127.0.0.1:0", "--framing", framing])
                sims.append(p)
                rate, cpu = watch(ctl, ["--tcp", addr, "--framing", framing], readings)
                w = wire_per_s(baud)
                print(f"| {baud} | gateway on loopback, {framing} | {rate:.1f} | {w:.1f} "
                      f"| {rate / w:.2f} | {cpu:.3f} |")
    finally:
        for p in sims:
            p.terminate()
            p.wait()
        shutil.rmtree(installed, ignore_errors=True)


if __name__ == "__main__":
    main()
