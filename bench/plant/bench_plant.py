#!/usr/bin/python3
"""The plant service against collectd's modbus plugin, on simulated plants, in one run.

bench/plant/bench_plant.py BUILD_DIR [--gateways 16] [--stations 16] [--baud 19200]
    [--seconds 30] [--warmup 5] [--dead 4] [--quarantine-wait 20] [--scrapes 200]
    [--interval 10ms] [--soak SECONDS] [--mqtt]

Two plants of the same seed, one for each program, run at the same time on
this machine, so both see the same load and neither takes the other's line.
tq80d (BUILD_DIR/tq80d/tq80d DIR/tq80d.yaml) polls one; collectd
(`collectd -f -C DIR/collectd.conf`) polls the other at its 1 s interval.

1. Readings per second over the measured window against the sum of the
   buses' wire limits. A reading is one station's eight temperatures. tq80d's
   come from its /metrics (tq80_requests_total less its failures); collectd's
   from the gateways' frame logs (its modbus plugin reads one register a
   request, so eight good replies make one reading). Target for tq80d: 0.9.
2. The same with --dead stations absent on every bus, measured after
   --quarantine-wait: the live stations' rate against their own wire limit.
3. CPU per reading (user + system from /proc/PID/stat over the window) and
   peak resident memory (VmHWM). Targets: tq80d at most 0.5 of collectd's
   CPU per reading, its memory no larger.
4. Time of a /metrics scrape (median of --scrapes), both programs.
5. --soak SECONDS: one plant, a gateway killed and restarted every 30 s in
   turn, the service's resident memory and open descriptors every 10 s.
6. --mqtt: both programs publishing every reading to one mosquitto of the
   run (tq80d with publish: every-reading, collectd with its mqtt plugin, both
   at QoS 1): CPU per published message, counted by a subscriber of each
   program's topics (target for tq80d: at most 0.5 of collectd's), and
   tq80d's latency from the reply's last byte (the gateway's frame log stamp
   of the reply) to the subscriber (target: median under 5 ms). A third
   tq80d polls a third plant without MQTT in the same window: what the poll
   alone costs a reading, the floor under the cost of a published message.

Without a tq80d in BUILD_DIR only collectd's side runs. Not run by CI.
"""

import argparse
import bisect
import datetime
import http.client
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant import Plant, free_port  # noqa: E402

TURNAROUND_MS = 2.0  # the simulator's, sim/LineSettings.h
REQUEST, REPLY = 8, 21  # a read of the eight temperatures and its reply
ONE_REGISTER_REPLY = 7  # collectd reads one register a request
CHANNELS = 8
TICK = os.sysconf("SC_CLK_TCK")


def wire_ms(baud, request=REQUEST, reply=REPLY):
    """One exchange on the line: request, reply, the frame silence, the turnaround."""
    ch = 10 * 1000 / baud
    gap = 1.75 if baud > 19200 else 3.5 * ch
    return (request + reply) * ch + gap + TURNAROUND_MS


def wire_readings_per_s(baud, buses):
    """Each bus asks one station after another: its line is never idle."""
    return buses * 1000 / wire_ms(baud)


def collectd_wire_readings_per_s(baud, buses):
    return buses * 1000 / (CHANNELS * wire_ms(baud, REQUEST, ONE_REGISTER_REPLY))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def scrape(address, timeout=5):
    host, port = address.rsplit(":", 1)
    c = http.client.HTTPConnection(host, int(port), timeout=timeout)
    try:
        c.request("GET", "/metrics")
        r = c.getresponse()
        return r.read().decode(errors="replace")
    finally:
        c.close()


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})?\s+(\S+)')
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def samples(text):
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        if m:
            try:
                value = float(m.group(3))
            except ValueError:
                continue
            yield m.group(1), dict(LABEL.findall(m.group(2) or "")), value


def tq80d_readings(text):
    """Good readings so far: tq80_requests_total, less its failures. A result
    label on the requests counts only the good ones; otherwise a failure
    counter (tq80_*fail*_total, tq80_*error*_total) is taken off."""
    good_words = {"ok", "good", "success", "read"}
    total, good, failed, has_result = 0.0, 0.0, 0.0, False
    for name, labels, value in samples(text):
        if name == "tq80_requests_total":
            total += value
            result = labels.get("result", labels.get("outcome"))
            if result is not None:
                has_result = True
                good += value if result in good_words else 0
        elif name.startswith("tq80_") and name.endswith("_total") and (
                "fail" in name or "error" in name) and "sensor" not in name:
            failed += value
    return good if has_result else total - failed


def replies_logged(plant, is_counted):
    """The replies in the gateways' logs so far that is_counted(line, fields)
    takes, fields being the frame's bytes after " TX "."""
    count = 0
    for gw in plant.gateways:
        try:
            with open(os.path.join(plant.dir, f"{gw['name']}.log"), errors="replace") as f:
                for line in f:
                    if " TX " in line and is_counted(line, line.split(" TX ")[1].split()):
                        count += 1
        except FileNotFoundError:
            pass
    return count


def read_replies(plant):
    """Good read replies (function 03) of any length that the gateways' logs
    show so far."""
    return replies_logged(plant, lambda line, fields: fields[7:8] == ["03"])


def temperature_replies(plant):
    """Good replies to a read of the eight temperatures (16 bytes) that the
    gateways' logs show so far: one published message each."""
    return replies_logged(plant, lambda line, fields: fields[7:9] == ["03", "10"])


def collectd_replies(plant):
    """Good one-register replies that the gateways' logs show so far."""
    # "... TX tid tid 00 00 00 05 st 03 02 hi lo": a good read's reply.
    return replies_logged(plant,
                          lambda line, fields: " 00 05 " in line and fields[7:9] == ["03", "02"])


class Service:
    """One of the two programs, polling its own plant."""

    def __init__(self, name, argv, plant, metrics_at, readings):
        self.name, self.plant, self.metrics_at, self.readings_fn = name, plant, metrics_at, readings
        self.out = open(os.path.join(plant.dir, f"{name}.out"), "w")
        self.p = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT,
                                  cwd=plant.dir)

    def alive(self):
        return self.p.poll() is None

    def readings(self):
        return self.readings_fn(self)

    def sample(self):
        return time.monotonic(), cpu_seconds(self.p.pid), self.readings()

    def stop(self):
        if self.alive():
            self.p.terminate()
            try:
                self.p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.out.close()


def start_pair(args, root, tag, dead, tq80d):
    plants, services = [], []
    common = dict(gateways=args.gateways, stations=args.stations, baud=args.baud,
                  framing="mbap", sensor_errors=2, dead=dead, seed=args.seed,
                  timeout=args.timeout)
    if tq80d:
        pa = Plant(args.sim, dir=os.path.join(root, f"{tag}-tq80d"), interval=args.interval,
                   **common).start()
        plants.append(pa)
        services.append(Service(
            "tq80d", [tq80d, os.path.join(pa.dir, "tq80d.yaml")], pa, pa.prometheus,
            lambda s: tq80d_readings(scrape(s.metrics_at))))
    pb = Plant(args.sim, dir=os.path.join(root, f"{tag}-collectd"), interval="1s", log=True,
               **common).start()
    plants.append(pb)
    services.append(Service(
        "collectd", ["collectd", "-f", "-C", os.path.join(pb.dir, "collectd.conf")], pb,
        f"127.0.0.1:{pb.collectd_port}", lambda s: collectd_replies(s.plant) / CHANNELS))
    return plants, services


def wait_for_metrics(services, seconds=10):
    end = time.monotonic() + seconds
    for s in services:
        while True:
            if not s.alive():
                sys.exit(f"bench_plant: {s.name} ended; see {s.out.name}")
            try:
                scrape(s.metrics_at, timeout=1)
                break
            except OSError:
                if time.monotonic() > end:
                    sys.exit(f"bench_plant: {s.name} serves no /metrics at {s.metrics_at}")
                time.sleep(0.2)


def measure(services, warmup, seconds):
    time.sleep(warmup)
    before = {s.name: s.sample() for s in services}
    time.sleep(seconds)
    after = {s.name: s.sample() for s in services}
    out = {}
    for s in services:
        (t0, c0, r0), (t1, c1, r1) = before[s.name], after[s.name]
        readings = r1 - r0
        out[s.name] = {"rate": readings / (t1 - t0),
                       "cpu_ms": 1000 * (c1 - c0) / readings if readings > 0 else float("nan"),
                       "hwm_kb": status_kb(s.p.pid, "VmHWM")}
    return out


def scrape_ms(address, n):
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        scrape(address)
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)


def stop_all(plants, services):
    for s in services:
        s.stop()
    for p in plants:
        p.stop()


def run_comparison(args, root, tq80d):
    g, n, b = args.gateways, args.stations, args.baud
    wire = wire_readings_per_s(b, g)
    cwire = collectd_wire_readings_per_s(b, g)
    print(f"Plant: {g} gateways x {n} stations at {b} bit/s, Modbus TCP; one exchange of "
          f"8 + 21 characters takes {wire_ms(b):.2f} ms on the line, collectd's eight of "
          f"8 + 7 take {CHANNELS * wire_ms(b, REQUEST, ONE_REGISTER_REPLY):.2f} ms.\n")
    print(f"1. All stations live: {args.seconds} s after {args.warmup} s (readings/s)\n")
    print("| program | readings/s | wire allows /s | of the wire | CPU ms a reading | VmHWM kB |")
    print("|---|---|---|---|---|---|")
    plants, services = start_pair(args, root, "live", 0, tq80d)
    try:
        wait_for_metrics(services)
        m = measure(services, args.warmup, args.seconds)
        for s in services:
            w = wire if s.name == "tq80d" else cwire
            r = m[s.name]
            print(f"| {s.name} | {r['rate']:.1f} | {w:.1f} | {r['rate'] / w:.2f} "
                  f"| {r['cpu_ms']:.3f} | {r['hwm_kb']} |")
        if "tq80d" in m:
            t, c = m["tq80d"], m["collectd"]
            print(f"\nCPU per reading, tq80d / collectd: {t['cpu_ms'] / c['cpu_ms']:.2f} "
                  f"(target <= 0.5); VmHWM: {t['hwm_kb'] / c['hwm_kb']:.2f} (target <= 1)")
        print(f"\n/metrics scrape with {g * n} stations, median of {args.scrapes} (ms):\n")
        print("| program | ms |")
        print("|---|---|")
        for s in services:
            print(f"| {s.name} | {scrape_ms(s.metrics_at, args.scrapes):.2f} |")
    finally:
        stop_all(plants, services)

    # Once the dead stations are set aside the live ones have the line: a
    # bus's limit does not depend on how many stations it has.
    print(f"\n2. {args.dead} dead stations on every bus: {args.seconds} s after "
          f"{args.quarantine_wait} s (the live stations' readings/s)\n")
    print("| program | readings/s | live stations' wire /s | of the wire | CPU ms a reading |")
    print("|---|---|---|---|---|")
    plants, services = start_pair(args, root, "dead", args.dead, tq80d)
    try:
        wait_for_metrics(services)
        m = measure(services, args.quarantine_wait, args.seconds)
        for s in services:
            w = wire if s.name == "tq80d" else cwire
            r = m[s.name]
            print(f"| {s.name} | {r['rate']:.1f} | {w:.1f} | {r['rate'] / w:.2f} "
                  f"| {r['cpu_ms']:.3f} |")
    finally:
        stop_all(plants, services)


def run_soak(args, root, tq80d):
    """The service whose memory and descriptors are watched: tq80d, or collectd
    when there is no tq80d yet."""
    tag = "soak"
    if tq80d:
        # The gateways log their frames, so that what they answered can be held
        # against what tq80d exported.
        p = Plant(args.sim, args.gateways, args.stations, args.baud, "mbap",
                  os.path.join(root, tag), sensor_errors=2, dead=0, seed=args.seed,
                  interval=args.interval, timeout=args.timeout, log=True).start()
        s = Service("tq80d", [tq80d, os.path.join(p.dir, "tq80d.yaml")], p, p.prometheus,
                    lambda s: tq80d_readings(scrape(s.metrics_at)))
    else:
        p = Plant(args.sim, args.gateways, args.stations, args.baud, "mbap",
                  os.path.join(root, tag), sensor_errors=2, dead=0, seed=args.seed,
                  interval="1s", timeout=args.timeout).start()
        s = Service("collectd", ["collectd", "-f", "-C", os.path.join(p.dir, "collectd.conf")],
                    p, f"127.0.0.1:{p.collectd_port}", lambda s: 0)
    print(f"\nSoak of {s.name}: {args.soak} s, a gateway killed and restarted every "
          f"{args.kill_every} s, sampled every {args.sample_every} s\n")
    print("| s | VmRSS kB | open fds |")
    print("|---|---|---|")
    rows = []
    try:
        wait_for_metrics([s])
        start = time.monotonic()
        next_kill, next_sample, k = args.kill_every, 0.0, 0
        while True:
            now = time.monotonic() - start
            if now >= args.soak:
                break
            if not s.alive():
                print(f"{s.name} ended during the soak; see {s.out.name}")
                return
            if now >= next_sample:
                rows.append((now, status_kb(s.p.pid, "VmRSS"), open_fds(s.p.pid)))
                print(f"| {now:.0f} | {rows[-1][1]} | {rows[-1][2]} |", flush=True)
                next_sample += args.sample_every
            if now >= next_kill:
                name = p.gateways[k % len(p.gateways)]["name"]
                p.kill(name)
                time.sleep(1)  # the service sees its gateway gone
                p.restart(name)
                k += 1
                next_kill += args.kill_every
            time.sleep(0.2)
        settled = [r for r in rows if r[0] >= 60] or rows[-1:]
        rss = [r[1] for r in settled]
        fds = [r[2] for r in settled]
        print(f"\nAfter the first minute: VmRSS {min(rss)}..{max(rss)} kB "
              f"(growth {max(rss) - rss[0]} kB), open fds {min(fds)}..{max(fds)}")
        if tq80d:
            # A kill can come between a reply and its line in the gateway's
            # log (the reply arrives, unlogged), or take a reply on its way
            # (logged, never read): the two counts may differ by at most one
            # a kill, either way. The gateways stop first, so that both
            # counts stand still.
            p.stop()
            time.sleep(0.5)
            exported = s.readings()
            answered = read_replies(p)
            print(f"Good replies the gateways sent: {answered}; good readings tq80d exported "
                  f"(tq80_requests_total less its failures): {exported:.0f}; difference "
                  f"{answered - exported:.0f}, with {k} gateways killed")
    finally:
        s.stop()
        p.stop()


def start_broker(root):
    port = free_port()
    conf = os.path.join(root, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"persistence false\nlistener {port} 127.0.0.1\nallow_anonymous true\n"
                "max_queued_messages 100000\n")
    p = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return p, port
        except OSError:
            time.sleep(0.05)
    p.kill()
    sys.exit("bench_plant: mosquitto did not start")


def subscribe(port, topic, path):
    """mosquitto_sub writing each message's arrival (Unix time) and topic."""
    out = open(path, "w")
    p = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-q", "1", "-t", topic,
                          "-F", "%U %t"], stdout=out, stderr=subprocess.DEVNULL)
    return p, out


def arrivals(path, since, until):
    rows = []
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                try:
                    t = float(parts[0])
                except ValueError:
                    continue
                if since <= t <= until:
                    rows.append((t, parts[1]))
    return rows


def reply_times(plant):
    """For every (gateway, station), the Unix times of its replies to a read
    of the eight temperatures, as the gateway's frame log stamps them."""
    out = {}
    for gw in plant.gateways:
        try:
            f = open(os.path.join(plant.dir, f"{gw['name']}.log"), errors="replace")
        except FileNotFoundError:
            continue
        with f:
            for line in f:
                if " TX " not in line:
                    continue
                stamp, rest = line.split(" TX ", 1)
                b = rest.split()
                # tid tid 00 00 len len unit 03 10 ...: eight registers read.
                if b[7:9] != ["03", "10"]:
                    continue
                t = datetime.datetime.strptime(stamp.strip(), "%Y-%m-%d %H:%M:%S.%f").timestamp()
                out.setdefault((gw["name"], int(b[6], 16)), []).append(t)
    return out


def run_mqtt(args, root, tq80d):
    broker, port = start_broker(root)
    subs, plants, services = [], [], []
    common = dict(gateways=args.gateways, stations=args.stations, baud=args.baud,
                  framing="mbap", sensor_errors=2, dead=0, seed=args.seed,
                  timeout=args.timeout, log=True)
    try:
        pa = Plant(args.sim, dir=os.path.join(root, "mqtt-tq80d"), interval=args.interval,
                   **common).start()
        plants.append(pa)
        config = os.path.join(pa.dir, "tq80d-mqtt.yaml")
        with open(os.path.join(pa.dir, "tq80d.yaml")) as f, open(config, "w") as out:
            out.write(f.read() + f"mqtt:\n  broker: mqtt://127.0.0.1:{port}\n"
                      "  client_id: bench\n  qos: 1\n  publish: every-reading\n"
                      "  homeassistant: false\n")
        pb = Plant(args.sim, dir=os.path.join(root, "mqtt-collectd"), interval="1s",
                   **common).start()
        plants.append(pb)
        with open(os.path.join(pb.dir, "collectd.conf"), "a") as f:
            f.write(f'\nLoadPlugin mqtt\n<Plugin mqtt>\n  <Publish "bench">\n'
                    f'    Host "127.0.0.1"\n    Port "{port}"\n'
                    f'    ClientId "collectd-bench"\n    Prefix "collectd"\n'
                    f'    QoS 1\n  </Publish>\n</Plugin>\n')
        pc = Plant(args.sim, dir=os.path.join(root, "mqtt-poll-only"), interval=args.interval,
                   **common).start()
        plants.append(pc)
        subs.append(subscribe(port, "tq80/+/+/state", os.path.join(root, "tq80d.sub")))
        subs.append(subscribe(port, "collectd/#", os.path.join(root, "collectd.sub")))
        time.sleep(0.5)
        services.append(Service("tq80d", [os.path.abspath(tq80d), config], pa, pa.prometheus,
                                lambda s: tq80d_readings(scrape(s.metrics_at))))
        services.append(Service(
            "collectd", ["collectd", "-f", "-C", os.path.join(pb.dir, "collectd.conf")], pb,
            f"127.0.0.1:{pb.collectd_port}", lambda s: collectd_replies(s.plant) / CHANNELS))
        services.append(Service("tq80d-poll-only",
                                [os.path.abspath(tq80d), os.path.join(pc.dir, "tq80d.yaml")], pc,
                                pc.prometheus, lambda s: temperature_replies(s.plant)))
        wait_for_metrics(services)
        time.sleep(args.warmup)
        t0 = time.time()
        c0 = {s.name: cpu_seconds(s.p.pid) for s in services}
        r0 = [temperature_replies(pa), services[2].readings()]
        time.sleep(args.seconds)
        t1 = time.time()
        c1 = {s.name: cpu_seconds(s.p.pid) for s in services}
        r1 = [temperature_replies(pa), services[2].readings()]
        dropped = sum(v for n, _, v in samples(scrape(services[0].metrics_at))
                      if n == "tq80_mqtt_messages_dropped_total")
        time.sleep(0.5)  # the last messages reach the subscribers
    finally:
        for s in services:
            s.stop()
        for p, out in subs:
            p.send_signal(signal.SIGINT)
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            out.close()
        for p in plants:
            p.stop()
        broker.terminate()
        broker.wait()

    n = args.gateways * args.stations
    print(f"MQTT: {args.gateways} gateways x {args.stations} stations ({n}) at {args.baud} "
          f"bit/s, every reading published at QoS 1 to one mosquitto; {args.seconds} s "
          f"after {args.warmup} s\n")
    # A message of tq80d's is a station's reading (its eight temperatures);
    # one of collectd's is one channel's value, so eight make a reading.
    print("| program | messages/s | readings/s | CPU s | CPU ms a message | CPU ms a reading |")
    print("|---|---|---|---|---|---|")
    per, per_reading = {}, {}
    for s, sub, values in zip(services[:2], ["tq80d.sub", "collectd.sub"], [1, CHANNELS]):
        got = arrivals(os.path.join(root, sub), t0, t1)
        cpu = c1[s.name] - c0[s.name]
        per[s.name] = 1000 * cpu / len(got) if got else float("nan")
        per_reading[s.name] = per[s.name] * values
        print(f"| {s.name} | {len(got) / (t1 - t0):.1f} | {len(got) / values / (t1 - t0):.1f} "
              f"| {cpu:.2f} | {per[s.name]:.4f} | {per_reading[s.name]:.4f} |")
    poll = services[2]
    poll_cpu = c1[poll.name] - c0[poll.name]
    polled = r1[1] - r0[1]
    poll_per = 1000 * poll_cpu / polled if polled > 0 else float("nan")
    print(f"| tq80d, no MQTT | | {polled / (t1 - t0):.1f} | {poll_cpu:.2f} | "
          f"| {poll_per:.4f} |")
    print(f"\ntq80d with MQTT, readings of the temperatures in its gateways' logs: "
          f"{(r1[0] - r0[0]) / (t1 - t0):.1f}/s; "
          f"messages dropped: {dropped}")
    print(f"\nCPU per published message, tq80d / collectd: "
          f"{per['tq80d'] / per['collectd']:.2f} (target <= 0.5); per reading published: "
          f"{per_reading['tq80d'] / per_reading['collectd']:.2f}; tq80d's poll alone, a "
          f"reading / collectd's message: {poll_per / per['collectd']:.2f}")

    replies = {k: sorted(v) for k, v in reply_times(plants[0]).items()}
    lat = []
    for t, topic in arrivals(os.path.join(root, "tq80d.sub"), t0, t1):
        parts = topic.split("/")  # tq80/BUS/STATION/state
        times = replies.get((parts[1], int(parts[2])), [])
        i = bisect.bisect_right(times, t)
        if i:
            lat.append((t - times[i - 1]) * 1000)
    if lat:
        lat.sort()
        print(f"\nReply's last byte to the subscriber, tq80d, {len(lat)} messages: median "
              f"{statistics.median(lat):.2f} ms, 90th {lat[int(0.9 * len(lat))]:.2f} ms, "
              f"99th {lat[int(0.99 * len(lat))]:.2f} ms (target: median < 5 ms; the frame log "
              f"stamps to the millisecond, rounding down, so each figure is up to 1 ms high)")


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    a.add_argument("build", nargs="?", default="build/default")
    a.add_argument("--gateways", type=int, default=16)
    a.add_argument("--stations", type=int, default=16)
    a.add_argument("--baud", type=int, default=19200)
    a.add_argument("--seconds", type=float, default=30)
    a.add_argument("--warmup", type=float, default=5)
    a.add_argument("--dead", type=int, default=4)
    a.add_argument("--quarantine-wait", type=float, default=20)
    a.add_argument("--scrapes", type=int, default=200)
    a.add_argument("--interval", default="10ms",
                   help="tq80d's poll interval: shorter than a round, so it polls back to back")
    a.add_argument("--timeout", default="300ms")
    a.add_argument("--seed", type=int, default=1)
    a.add_argument("--soak", type=float, help="run the soak for SECONDS instead")
    a.add_argument("--mqtt", action="store_true",
                   help="run the MQTT comparison instead (needs tq80d)")
    a.add_argument("--kill-every", type=float, default=30)
    a.add_argument("--sample-every", type=float, default=10)
    args = a.parse_args()
    args.sim = os.path.join(args.build, "sim", "tq80sim")
    if not os.access(args.sim, os.X_OK):
        sys.exit(f"bench_plant: {args.sim} is not built")
    tq80d = os.path.join(args.build, "tq80d", "tq80d")
    if not os.access(tq80d, os.X_OK):
        print(f"bench_plant: {tq80d} is not built: only collectd's side runs.\n")
        tq80d = None
    with tempfile.TemporaryDirectory(prefix="bench_plant.") as root:
        if args.mqtt:
            if not tq80d:
                sys.exit("bench_plant: --mqtt needs tq80d")
            run_mqtt(args, root, tq80d)
        elif args.soak:
            run_soak(args, root, tq80d)
        else:
            run_comparison(args, root, tq80d)


if __name__ == "__main__":
    main()
