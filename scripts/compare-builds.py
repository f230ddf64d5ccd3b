#!/usr/bin/python3
"""Runs the same tq80ctl invocations on two builds and shows where they differ.

Each case starts the build's own tq80sim (on a pseudo-terminal, or as a
gateway on loopback in either framing) with a fixed seed and a frame log,
runs that build's tq80ctl against it, and keeps its standard output, standard
error, exit status and the frames the simulator received and sent. Time
stamps, durations, pseudo-terminal paths, loopback ports and temporary paths
are normalised; nothing else is.

Usage: scripts/compare-builds.py OLD_BUILD NEW_BUILD [-k SUBSTRING] [-v]
  -k  only the cases whose name contains SUBSTRING
  -v  print every difference in full (default: the first lines of each)
Exit status: 0 when every case is the same, 1 otherwise.
"""

import argparse
import difflib
import os
import re
import signal
import subprocess
import sys
import tempfile

SEED = ["--seed", "7"]

# What a profile can hold, and what it must refuse.
PROFILES = {
    "offsets.json": '{"offsets":[0.1,0.2,0.3,0.4,-0.5,-0.6,1.7,-12.8]}',
    "sensor.json": '{"sensor":"PT1000"}',
    "line.json": '{"baud":19200,"stop":2,"parity":"even"}',
    "station.json": '{"station":5}',
    "whole.json": '{"sensor":"PT100","offsets":[1,2,3,4,5,6,7,8],"baud":9600,'
    '"stop":1,"parity":"none","station":1}',
    "unknown.json": '{"colour":"red"}',
    "badvalue.json": '{"station":300}',
    "badoffset.json": '{"offsets":[1,2,3]}',
    "notjson.json": "{station: 5",
    "empty.json": "",
    "array.json": "[1,2,3]",
}


def cases():
    """(name, simulator arguments or None, where, tq80ctl arguments); where is
    'pty', 'mbap', 'rtu' or 'alone' (tq80sim only); {dev}, {tcp} and {tmp} are
    filled in."""
    out = []

    def add(name, sim, where, args):
        out.append((name, sim, where, args))

    def line(where):
        return ["--device", "{dev}"] if where == "pty" else ["--tcp", "{tcp}", "--framing", where]

    # Refusals and texts that need no device.
    for args in [
        [], ["--help"], ["help"], ["-h"], ["--version"], ["frobnicate"], ["--frobnicate", "read"],
        ["read"], ["read", "temp", "9"], ["read", "temp", "x"], ["read", "temp", "all", "extra"],
        ["read", "colour"], ["write"], ["write", "offset", "1", "12.75"],
        ["write", "offset", "9", "1"], ["write", "offset", "1", "13"], ["write", "offsets", "1", "2"],
        ["write", "sensor", "PT10"], ["write", "baud", "1234"], ["write", "baud", "56000"],
        ["write", "stop", "3"], ["write", "parity", "mark"], ["write", "station", "0"],
        ["write", "station", "248"], ["-a", "248", "read", "temp"], ["-a", "0-3", "read", "temp"],
        ["-a", "1-0", "read", "temp"], ["-a", "x", "read", "temp"], ["--timeout", "-1", "read", "temp"],
        ["--timeout", "x", "read", "temp"], ["--retries", "x", "read", "temp"],
        ["--baud", "1234", "read", "temp"], ["-P", "mark", "read", "temp"], ["-s", "3", "read", "temp"],
        ["--tcp", "read", "temp"], ["--tcp", "127.0.0.1:99999", "read", "temp"],
        ["--framing", "x", "read", "temp"], ["--framing", "rtu", "read", "temp"],
        ["--port", "0", "read", "temp"], ["--port", "x", "read", "temp"],
        ["--port", "1", "--device", "/dev/null", "read", "temp"],
        ["--device", "/nonexistent/tty", "read", "temp"], ["scan", "--from", "5", "--to", "3"],
        ["scan", "--from", "0"], ["watch", "--interval", "-1"], ["watch", "--count", "x"],
        ["watch", "--csv"], ["apply"], ["apply", "{tmp}/missing.json"],
        ["detect", "--rates", "1234"], ["detect", "--ports", "x"], ["restart", "--restart-code", "x"],
        ["--json", "--help"], ["read", "--help"], ["watch", "--help"], ["apply", "--dry-run"],
        ["write", "baud", "9600", "--force", "--force"], ["dump", "extra"],
        # How the reader takes options: part of a name, a name as a value,
        # joined and empty values, flags given values, the end of options.
        ["--bau", "9600", "read", "temp"], ["--baud=", "read", "temp"],
        ["--device=", "read", "temp"], ["--device", "--json", "read", "temp"],
        ["--device", "--plot", "read", "temp"], ["--json=yes", "read", "temp"],
        ["--plot", "read", "temp"], ["watch", "--plot"], ["--plot=1", "watch"],
        ["-h5"], ["-hx", "read"], ["--", "read", "temp"], ["read", "temp", "--", "--json"],
        ["--interval", "5", "read", "temp"], ["-x", "read"], ["read", "temp", "-b"],
        ["--timeout"], ["-b", "--json", "read"], ["--retries=1=2", "read", "temp"],
        ["-a1", "-b19200", "-Pnone", "-s1", "scan", "--from", "3", "--to", "2"],
        ["--from=2", "--to=1", "scan"], ["--csv=", "watch"], ["--versionx"], ["--version=1"],
    ]:
        add("usage " + " ".join(args), None, None, args)

    reads = [["temp"], ["temp", "1"], ["temp", "8"], ["temp", "all"], ["offset", "all"],
             ["offset", "3"], ["sensor"], ["baud"], ["stop"], ["parity"], ["station"], ["id"],
             ["module-temp"]]
    device = ["--temp", "1=25.3", "--temp", "2=-3.5", "--offset", "3=1.2", "--sensor-error", "5",
              "--module-temp", "31.5"]
    for where in ["pty", "mbap", "rtu"]:
        for q in reads:
            for json in ([], ["--json"]):
                add(f"{where} read {' '.join(q)} {' '.join(json)}", device, where,
                    line(where) + json + ["read"] + q)
        for w in [["offset", "3", "1.5"], ["offsets", "1", "2", "3", "4", "5", "6", "7", "-8"],
                  ["sensor", "PT1000"], ["baud", "19200"], ["stop", "2.0"], ["parity", "even"],
                  ["station", "5"]]:
            add(f"{where} write {' '.join(w)}", device, where, line(where) + ["write"] + w)
        add(f"{where} restart", device, where, line(where) + ["restart"])
        add(f"{where} dump", device, where, line(where) + ["dump"])
        add(f"{where} scan", ["--stations", "1,3"], where,
            line(where) + ["--timeout", "100", "scan", "--from", "1", "--to", "4"])
        add(f"{where} watch", device, where,
            line(where) + ["watch", "--count", "2", "--interval", "50"])
        add(f"{where} watch json", device, where,
            line(where) + ["--json", "watch", "--count", "2", "--interval", "50"])
        add(f"{where} watch csv", device, where,
            line(where) + ["watch", "--count", "2", "--interval", "50", "--csv", "-"])
        add(f"{where} watch list", ["--stations", "1-3"], where,
            line(where) + ["-a", "1-3", "watch", "--count", "1", "--interval", "50"])
        add(f"{where} absent station", device, where,
            line(where) + ["-a", "9", "--timeout", "100", "read", "temp", "all"])
        add(f"{where} absent station retries", device, where,
            line(where) + ["-a", "9", "--timeout", "100", "--retries", "1", "read", "temp"])
        add(f"{where} verbose", device, where, line(where) + ["--verbose", "read", "temp", "all"])
        for p in sorted(PROFILES):
            add(f"{where} apply {p}", device, where, line(where) + ["apply", "{tmp}/" + p])
            add(f"{where} apply --dry-run {p}", device, where,
                line(where) + ["apply", "--dry-run", "{tmp}/" + p])
        add(f"{where} apply --restart", device, where,
            line(where) + ["apply", "--restart", "{tmp}/line.json"])
    add("pty wrong rate", device, "pty",
        ["--device", "{dev}", "--baud", "19200", "--timeout", "100", "read", "temp"])
    add("pty broadcast", device, "pty", ["--device", "{dev}", "-a", "0", "read", "temp", "all"])
    add("pty detect", device, "pty", ["--device", "{dev}", "detect", "--rates", "9600,19200"])
    add("pty exception", device + ["--fault-rate", "1", "--faults", "exception"], "pty",
        ["--device", "{dev}", "read", "temp"])
    add("pty 2 stop bits", device + ["--stop", "2"], "pty",
        ["--device", "{dev}", "-s", "2", "read", "temp", "all"])
    add("pty 115200", device + ["--baud", "115200"], "pty",
        ["--device", "{dev}", "-b", "115200", "dump"])
    add("pty joined values", device, "pty",
        ["--device={dev}", "-b9600", "-a1", "-Pnone", "-s1", "read", "temp", "all"])
    add("pty values after =", device, "pty",
        ["--device", "{dev}", "--station=1", "--timeout=200", "--json", "read", "offset", "all"])
    add("pty watch plot", device, "pty",
        ["--device", "{dev}", "watch", "--plot", "--count", "1", "--interval", "50"])
    add("pty watch csv file", device, "pty",
        ["--device", "{dev}", "watch", "--count", "2", "--interval", "50", "--csv", "{tmp}/w.csv"])
    sim_alone(add)
    return out


def sim_alone(add):
    """tq80sim on its own: its help, its refusals and what it cannot set up,
    each ending by itself; where 'alone' runs no tq80ctl."""
    for args in [
        ["--help"], ["--version"], ["--version", "--help"], ["--help=1"], ["--bogus"], ["stray"],
        ["--baud"], ["--baud", "x"], ["--baud", "1234"], ["--baud", "-4294957696", "--help"],
        ["--parity", "ODD"], ["--parity", "mark"], ["--stop", "1.5"], ["--framing", "rtu"],
        ["--listen", "::1:502"], ["--listen", "h:+5"], ["--listen", "h:0", "--link", "x"],
        ["--station", "0"], ["--station", "3", "--stations", "1,2"], ["--stations", "1,1"],
        ["--stations", "5-3"], ["--temp", "9=1"], ["--temp", "1=1.25"], ["--temp", "2:1=20"],
        ["--offset", "1=20"], ["--sensor-error", "0"], ["--module-temp", "x"],
        ["--fault-rate", "2"], ["--faults", "bad"], ["--fault-rate", "1", "--faults", "vanish"],
        ["--listen", "h:0", "--faults", "bad-crc"], ["--seed", "-1"], ["--log", ""],
        ["--link", ""], ["--idle-timeout", "5"], ["--absent-exception"],
        ["--listen", "h:0", "--response-timeout", "5"],
        ["--listen", "h:0", "--idle-timeout", "86401"], ["--temp", "1=" + "9" * 60],
        ["--noise-at-wrong-rate=yes"], ["--temp"], ["--help", "--baud", "x"],
        ["--baud", "x", "--bogus"], ["--bogus", "--baud", "x"], ["--link", "{tmp}"],
        ["--log", "{tmp}/no/such/folder/frames.log"],
    ]:
        add("tq80sim " + " ".join(args), args, "alone", None)


TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?")
CLOCK = re.compile(r"(\d{4}-\d\d-\d\d )?\b\d\d:\d\d:\d\d\.\d{3}\b")
DURATION = re.compile(r"stopped after [^:]*:")
PTS = re.compile(r"/dev/pts/\d+")
LOOPBACK = re.compile(r"127\.0\.0\.1:\d+")


def normalise(text, tmp):
    text = text.replace(tmp, "<TMP>")
    text = TIME.sub("<TIME>", text)
    text = CLOCK.sub("<CLOCK>", text)
    text = DURATION.sub("stopped after <DURATION>:", text)
    text = PTS.sub("<PTY>", text)
    return LOOPBACK.sub("<TCP>", text)


def run_case(build, case, tmp):
    name, sim_args, where, args = case
    sim = None
    log = os.path.join(tmp, "frames.log")
    if os.path.exists(log):
        os.remove(log)
    fill = {"{tmp}": tmp}
    if where == "alone":
        argv = [os.path.join(build, "sim", "tq80sim")] + [a.replace("{tmp}", tmp) for a in sim_args]
        try:
            p = subprocess.run(argv, capture_output=True, text=True, timeout=10,
                               stdin=subprocess.DEVNULL)
            return normalise("\n".join([f"exit {p.returncode}", "--- stdout", p.stdout,
                                         "--- stderr", p.stderr]), tmp)
        except subprocess.TimeoutExpired:
            return "did not end within 10 s"
    if sim_args is not None:
        extra = [] if where == "pty" else ["--listen", "127.0.0.1:0", "--framing", where]
        sim = subprocess.Popen([os.path.join(build, "sim", "tq80sim")] + SEED + sim_args + extra +
                               ["--log", log], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
        reach = sim.stdout.readline().strip()
        fill["{dev}"] = fill["{tcp}"] = reach
    argv = [os.path.join(build, "ctl", "tq80ctl")]
    for a in args:
        for k, v in fill.items():
            a = a.replace(k, v)
        argv.append(a)
    for f, content in PROFILES.items():
        with open(os.path.join(tmp, f), "w") as fh:
            fh.write(content)
    env = dict(os.environ, TQ80_PORTS="", LC_ALL="C.UTF-8")
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=env,
                           stdin=subprocess.DEVNULL)
        result = [f"exit {p.returncode}", "--- stdout", p.stdout, "--- stderr", p.stderr]
    except subprocess.TimeoutExpired:
        result = ["did not end within 30 s"]
    if sim:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
    frames = ""
    if os.path.exists(log):
        with open(log, errors="replace") as fh:
            frames = fh.read()
    csv = os.path.join(tmp, "w.csv")
    if os.path.exists(csv):
        with open(csv) as fh:
            result += ["--- w.csv", fh.read()]
        os.remove(csv)
    result += ["--- frames", frames]
    return normalise("\n".join(result), tmp)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("-k", default="")
    ap.add_argument("-v", action="store_true")
    o = ap.parse_args()
    chosen = [c for c in cases() if o.k in c[0]]
    differ = 0
    with tempfile.TemporaryDirectory(prefix="tq80-compare-") as tmp:
        for case in chosen:
            a = run_case(os.path.abspath(o.old), case, tmp)
            b = run_case(os.path.abspath(o.new), case, tmp)
            if a != b:
                differ += 1
                print(f"DIFFERS: {case[0]}")
                diff = list(difflib.unified_diff(a.splitlines(), b.splitlines(), "old", "new",
                                                 lineterm="", n=1))
                print("\n".join(diff if o.v else diff[:14]))
    print(f"{len(chosen)} invocations, {len(chosen) - differ} the same, {differ} different")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
