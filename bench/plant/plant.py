"""A simulated plant: tq80sim gateways on loopback, each with a line of stations.

    from plant import Plant
    with Plant(sim, gateways=2, stations=4, baud=19200, framing="mbap", dir=d) as p:
        p.kill("gw01"); p.restart("gw01")

Every gateway is a `tq80sim --listen` on a free loopback port with its
stations on its simulated line. Temperatures, the channels in sensor error
and the dead stations (absent from the line, so a request to them goes
unanswered) come from one seeded generator, so the same options give the
same plant. The plant writes, in its folder:

- tq80d.yaml: the plant service's config for these gateways;
- plant.json: for every gateway and station its port, temperatures in tenths
  (null where the channel is in sensor error), sensor errors and whether dead;
- collectd.conf: collectd's modbus plugin polling the same gateways over
  Modbus TCP, exporting with write_prometheus.

Standard library only.
"""

import json
import os
import random
import re
import signal
import socket
import subprocess
import time

CHANNELS = 8
TEMP_REGISTER = 0x0028
TYPES_DB = "/usr/share/collectd/types.db"


def _die_with_parent():
    """In the child: a SIGTERM when the plant's process dies, however it dies,
    so that no simulator outlives it."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def free_port(host="127.0.0.1"):
    """A port nothing listens on now (the kernel's choice for a bind to 0)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def duration_seconds(text):
    """'1s', '300ms', '2m' -> seconds."""
    m = re.fullmatch(r"\s*(\d+(?:\.\d+)?)\s*(ms|s|m)\s*", text)
    if not m:
        raise ValueError(f"not a duration: {text!r} (e.g. 1s, 300ms)")
    value = float(m.group(1))
    return value * {"ms": 0.001, "s": 1.0, "m": 60.0}[m.group(2)]


def station_list(numbers):
    """[1, 2, 3, 5] -> '1-3,5': the list form that tq80sim and tq80d read."""
    parts, i = [], 0
    numbers = sorted(numbers)
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        parts.append(str(numbers[i]) if i == j else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return ",".join(parts)


class Plant:
    def __init__(self, sim, gateways, stations, baud, framing, dir, sensor_errors=2, dead=1,
                 seed=1, interval="1s", timeout="300ms", prometheus=None,
                 collectd_prometheus=None, log=False):
        if framing not in ("mbap", "rtu"):
            raise ValueError("framing is mbap or rtu")
        if not 1 <= stations <= 247:
            raise ValueError("stations: 1..247")
        if gateways < 1:
            raise ValueError("gateways: at least 1")
        if not 0 <= dead <= stations:
            raise ValueError("dead: 0..stations")
        if not 0 <= sensor_errors <= (stations - dead) * CHANNELS:
            raise ValueError("sensor errors: at most the live stations' channels")
        duration_seconds(interval)
        duration_seconds(timeout)
        self.sim, self.baud, self.framing, self.dir = sim, baud, framing, dir
        self.interval, self.timeout = interval, timeout
        self.prometheus = prometheus or f"127.0.0.1:{free_port()}"
        self.collectd_port = collectd_prometheus or free_port()
        self.log = log
        rng = random.Random(seed)
        self.gateways = []
        for g in range(gateways):
            numbers = list(range(1, stations + 1))
            dead_ones = set(rng.sample(numbers, dead))
            live = [n for n in numbers if n not in dead_ones]
            errors = set(rng.sample([(n, ch) for n in live for ch in range(1, CHANNELS + 1)],
                                    sensor_errors))
            station_rows = []
            for n in numbers:
                temps = [rng.randint(150, 350) for _ in range(CHANNELS)]
                if n in dead_ones:
                    station_rows.append({"station": n, "dead": True, "temperatures": None,
                                         "sensor_errors": []})
                    continue
                bad = sorted(ch for (s, ch) in errors if s == n)
                station_rows.append({
                    "station": n, "dead": False, "sensor_errors": bad,
                    "temperatures": [None if ch + 1 in bad else t for ch, t in enumerate(temps)]})
            self.gateways.append({"name": f"gw{g + 1:02d}", "port": None,
                                  "stations": station_rows, "process": None})

    # -- the gateways ------------------------------------------------------

    def _gateway(self, name):
        for gw in self.gateways:
            if gw["name"] == name:
                return gw
        raise KeyError(f"no gateway {name}")

    def _argv(self, gw):
        live = [s for s in gw["stations"] if not s["dead"]]
        argv = [self.sim, "--listen", f"127.0.0.1:{gw['port'] or 0}", "--framing", self.framing,
                "--baud", str(self.baud), "--idle-timeout", "0"]
        if live:
            argv += ["--stations", station_list([s["station"] for s in live])]
        else:
            # tq80sim always has a device: put it where nobody asks.
            argv += ["--station", "247"]
        for s in live:
            for ch, t in enumerate(s["temperatures"], start=1):
                if t is None:
                    argv += ["--sensor-error", f"{s['station']}:{ch}"]
                else:
                    argv += ["--temp", f"{s['station']}:{ch}={t / 10:.1f}"]
        if self.log:
            argv += ["--log", os.path.join(self.dir, f"{gw['name']}.log")]
        return argv

    def _start(self, gw):
        err_path = os.path.join(self.dir, f"{gw['name']}.err")
        with open(err_path, "w") as err:
            p = subprocess.Popen(self._argv(gw), stdout=subprocess.PIPE, stderr=err, text=True,
                                 start_new_session=True, preexec_fn=_die_with_parent)
        line = p.stdout.readline().strip()
        if not line:
            p.wait()
            with open(err_path) as err:
                raise RuntimeError(f"{gw['name']}: tq80sim did not start: {err.read().strip()}")
        gw["port"] = int(line.rsplit(":", 1)[1])
        gw["process"] = p

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        try:
            for gw in self.gateways:
                self._start(gw)
        except BaseException:
            self.stop()
            raise
        self.write_files()
        return self

    def kill(self, name):
        """The gateway goes away at once, as a power cut would take it."""
        gw = self._gateway(name)
        p = gw["process"]
        if p is not None:
            p.kill()
            p.wait()
            gw["process"] = None

    def restart(self, name, attempts=50):
        """The gateway comes back on its own port, its stations as they were."""
        gw = self._gateway(name)
        self.kill(name)
        for _ in range(attempts):
            try:
                self._start(gw)
                return
            except RuntimeError:
                time.sleep(0.1)  # the port may still be held for a moment
        raise RuntimeError(f"{name}: could not listen again on port {gw['port']}")

    def pids(self):
        return [gw["process"].pid for gw in self.gateways if gw["process"] is not None]

    def stop(self):
        for gw in self.gateways:
            p = gw["process"]
            if p is None:
                continue
            p.send_signal(signal.SIGTERM)
        for gw in self.gateways:
            p = gw["process"]
            if p is None:
                continue
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            gw["process"] = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what the plant writes ---------------------------------------------

    def layout(self):
        return {
            "baud": self.baud, "framing": self.framing,
            "prometheus": self.prometheus, "collectd_prometheus": self.collectd_port,
            "gateways": [{"name": gw["name"], "address": f"127.0.0.1:{gw['port']}",
                          "port": gw["port"], "stations": gw["stations"]}
                         for gw in self.gateways]}

    def tq80d_yaml(self):
        lines = ["buses:"]
        for gw in self.gateways:
            lines += [f"  - name: {gw['name']}",
                      f"    tcp: 127.0.0.1:{gw['port']}",
                      f"    framing: {self.framing}",
                      f"    stations: {station_list([s['station'] for s in gw['stations']])}",
                      f"    interval: {self.interval}",
                      f"    timeout: {self.timeout}"]
        lines += ["prometheus:", f"  listen: {self.prometheus}"]
        return "\n".join(lines) + "\n"

    def collectd_conf(self):
        """collectd polling the same gateways. Its modbus plugin reads one value
        per <Data>, so the eight temperatures are eight <Data> blocks, each its
        own request: that is how collectd reads this device."""
        base = os.path.abspath(self.dir)
        interval = duration_seconds(self.interval)
        out = [
            f'BaseDir "{base}/collectd"',
            f'PIDFile "{base}/collectd.pid"',
            'Hostname "plant"',
            "FQDNLookup false",
            "AutoLoadPlugin false",
            f'TypesDB "{TYPES_DB}"',
            f"Interval {interval:g}",
            # One read thread per gateway: collectd reads each <Host> as a
            # read callback of its own, and a gateway's line takes its time.
            f"ReadThreads {len(self.gateways)}",
            "WriteThreads 1",
            "",
            "LoadPlugin logfile",
            "<Plugin logfile>",
            '  LogLevel "warning"',
            f'  File "{base}/collectd.log"',
            "  Timestamp true",
            "</Plugin>",
            "LoadPlugin modbus",
            "LoadPlugin write_prometheus",
            "",
            "<Plugin modbus>",
        ]
        for ch in range(1, CHANNELS + 1):
            out += [f'  <Data "ch{ch}">',
                    f"    RegisterBase {TEMP_REGISTER + ch - 1}",
                    "    RegisterType Int16",
                    "    RegisterCmd ReadHolding",
                    "    Type temperature",
                    f'    Instance "ch{ch}"',
                    "    Scale 0.1",
                    "  </Data>"]
        for gw in self.gateways:
            out += [f'  <Host "{gw["name"]}">',
                    '    Address "127.0.0.1"',
                    f'    Port "{gw["port"]}"',
                    f"    Interval {interval:g}"]
            for s in gw["stations"]:
                out += [f"    <Slave {s['station']}>",
                        f'      Instance "station{s["station"]}"']
                out += [f'      Collect "ch{ch}"' for ch in range(1, CHANNELS + 1)]
                out += ["    </Slave>"]
            out += ["  </Host>"]
        out += ["</Plugin>",
                "",
                "<Plugin write_prometheus>",
                '  Host "127.0.0.1"',
                f'  Port "{self.collectd_port}"',
                "</Plugin>"]
        return "\n".join(out) + "\n"

    def write_files(self):
        files = {"tq80d.yaml": self.tq80d_yaml(),
                 "plant.json": json.dumps(self.layout(), indent=1) + "\n"}
        # collectd's modbus plugin speaks Modbus TCP only.
        conf = os.path.join(self.dir, "collectd.conf")
        if self.framing == "mbap":
            files["collectd.conf"] = self.collectd_conf()
        elif os.path.exists(conf):
            os.remove(conf)
        for name, text in files.items():
            path = os.path.join(self.dir, name)
            with open(path + ".new", "w") as f:
                f.write(text)
            os.replace(path + ".new", path)
        os.makedirs(os.path.join(self.dir, "collectd"), exist_ok=True)
