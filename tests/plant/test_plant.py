"""The simulated plant, checked from outside: tq80ctl reads every station of
it, a gateway killed comes back on its port, stopping it leaves no simulator,
and collectd's config for it really reads it.

test_plant.py CASE TQ80SIM TQ80CTL SOURCE_DIR; exit 0 passed, 1 failed, 77 skipped.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

CASE, SIM, CTL, SOURCE = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE, "bench", "plant"))
from plant import Plant  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def read_station(address, station, framing):
    r = subprocess.run([CTL, "--tcp", address, "--framing", framing, "-a", str(station),
                        "--json", "read", "temp", "all"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return r.returncode, json.loads(r.stdout.strip().splitlines()[-1])


def expected(station):
    return [None if t is None else t / 10 for t in station["temperatures"]]


def refuses(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def EveryStationAnswersAsItsLayoutSays(tmp):
    for framing in ("mbap", "rtu"):
        d = os.path.join(tmp, framing)
        with Plant(SIM, gateways=2, stations=5, baud=115200, framing=framing, dir=d,
                   sensor_errors=3, dead=2, seed=7, interval="2s", timeout="250ms") as plant:
            with open(os.path.join(d, "plant.json")) as f:
                layout = json.load(f)
            again = Plant(SIM, gateways=2, stations=5, baud=115200, framing=framing,
                          dir=os.path.join(tmp, "unused"), sensor_errors=3, dead=2, seed=7)
            check([g["stations"] for g in again.gateways] ==
                  [g["stations"] for g in layout["gateways"]], "the same seed, the same plant")
            for gw in layout["gateways"]:
                stations = gw["stations"]
                check(sum(s["dead"] for s in stations) == 2, f"{gw['name']}: 2 dead")
                check(sum(len(s["sensor_errors"]) for s in stations) == 3,
                      f"{gw['name']}: 3 sensor errors")
                for s in stations:
                    rc, got = read_station(gw["address"], s["station"], framing)
                    if s["dead"]:
                        check(rc != 0 and got.get("error") == "timeout",
                              f"{framing} {gw['name']} station {s['station']} dead: {got}")
                    else:
                        check(rc == 0 and got.get("temperatures") == expected(s) and
                              got.get("sensor_errors", []) == s["sensor_errors"],
                              f"{framing} {gw['name']} station {s['station']}: {got} "
                              f"against {s}")
            with open(os.path.join(d, "tq80d.yaml")) as f:
                yaml = f.read()
            buses = re.findall(r"- name: (\S+)\n\s+tcp: (\S+)\n\s+framing: (\S+)\n"
                               r"\s+stations: (\S+)\n\s+interval: (\S+)\n\s+timeout: (\S+)", yaml)
            check(buses == [(g["name"], g["address"], framing, "1-5", "2s", "250ms")
                            for g in layout["gateways"]], f"tq80d.yaml buses: {buses}")
            check(f"prometheus:\n  listen: {layout['prometheus']}\n" in yaml,
                  "tq80d.yaml's listen address")
            check(os.path.exists(os.path.join(d, "collectd.conf")) == (framing == "mbap"),
                  "collectd.conf for Modbus TCP only")


def AKilledGatewayComesBackOnItsPort(tmp):
    with Plant(SIM, gateways=2, stations=1, baud=115200, framing="mbap", dir=tmp,
               sensor_errors=0, dead=0) as plant:
        gw1, gw2 = plant.layout()["gateways"]
        plant.kill("gw01")
        check(refuses(gw1["port"]), "gw01 killed: its port refuses")
        rc, got = read_station(gw2["address"], 1, "mbap")
        check(rc == 0, "gw02 still answers")
        plant.restart("gw01")
        check(plant.layout()["gateways"][0]["port"] == gw1["port"], "gw01 on its old port")
        rc, got = read_station(gw1["address"], 1, "mbap")
        check(rc == 0 and got["temperatures"] == expected(gw1["stations"][0]),
              f"gw01 answers again as before: {got}")


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def running(pid):
    """Neither gone nor a zombie waiting for whoever adopted it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def StopLeavesNoSimulatorBehind(tmp):
    script = os.path.join(SOURCE, "scripts", "plant.py")
    for how in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
        d = os.path.join(tmp, how.name)
        fifo = os.path.join(d, "control")
        p = subprocess.Popen([sys.executable, script, "--gateways", "3", "--stations", "2",
                              "--baud", "115200", "--framing", "mbap", "--dir", d, "--sim", SIM,
                              "--control", fifo], stdout=subprocess.PIPE, text=True)
        line = p.stdout.readline()
        check(line.startswith("plant: 3 gateways listening"), f"its line: {line!r}")
        with open(fifo, "w") as f:
            f.write("restart gw02\n")
        check(p.stdout.readline() == "plant: restart gw02\n", "it restarts on command")
        sims = children(p.pid)
        check(len(sims) == 3, f"three simulators: {sims}")
        p.send_signal(how)
        rc = p.wait(timeout=10)
        if how != signal.SIGKILL:
            check(rc == 0, f"{how.name}: exit status {rc}")
        end = time.monotonic() + 5
        while any(running(s) for s in sims) and time.monotonic() < end:
            time.sleep(0.05)
        check(not any(running(s) for s in sims), f"{how.name}: no simulator left")
        p.stdout.close()


def CollectdReadsThePlantsValues(tmp):
    collectd = shutil.which("collectd") or shutil.which("collectd", path="/usr/sbin")
    if not collectd:
        print("collectd is not installed (apt-get install collectd-core): skipped")
        sys.exit(77)
    with Plant(SIM, gateways=2, stations=3, baud=115200, framing="mbap", dir=tmp,
               sensor_errors=1, dead=1, seed=3) as plant:
        layout = plant.layout()
        c = subprocess.Popen([collectd, "-f", "-C", os.path.join(tmp, "collectd.conf")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            want = {}
            for gw in layout["gateways"]:
                for s in gw["stations"]:
                    if s["dead"]:
                        continue
                    for ch, t in enumerate(s["temperatures"], start=1):
                        # collectd exports a sensor error as the register's value.
                        want[(gw["name"], s["station"], ch)] = -204.8 if t is None else t / 10
            got = {}
            end = time.monotonic() + 20
            while time.monotonic() < end and set(got) != set(want):
                time.sleep(0.25)
                try:
                    url = f"http://127.0.0.1:{layout['collectd_prometheus']}/metrics"
                    text = urllib.request.urlopen(url, timeout=2).read().decode()
                except OSError:
                    continue
                for m in re.finditer(r'collectd_modbus_temperature\{modbus="station(\d+)",'
                                     r'type="ch(\d)",instance="(gw\d+)"\} (\S+)', text):
                    got[(m.group(3), int(m.group(1)), int(m.group(2)))] = float(m.group(4))
            check(set(got) == set(want), f"collectd's series: {sorted(set(got) ^ set(want))}")
            for k, v in want.items():
                check(abs(got.get(k, 1e9) - v) < 1e-6, f"{k}: {got.get(k)} against {v}")
        finally:
            c.terminate()
            c.wait(timeout=10)


def main():
    with tempfile.TemporaryDirectory(prefix="test_plant.") as tmp:
        globals()[CASE](tmp)
    if failures:
        sys.exit(1)
    print("passed")


if __name__ == "__main__":
    main()
