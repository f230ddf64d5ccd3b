#!/usr/bin/env python3
"""tq80d read by the engines a plant runs: Debian's Prometheus scraping it over
a simulated plant, queried through Prometheus's own HTTP API, and the status
page rendered by headless Chromium.

engines_test.py TQ80D TQ80SIM PROMETHEUS CHROMIUM OUT_DIR
OUT_DIR receives the page's screenshot (status-page.png) and the logs.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "plant"))
from plant import Plant, free_port  # noqa: E402

INTERVAL_S = 0.5
SCRAPE_S = 0.25
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def get(url, timeout=2):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


def until(condition, within, step=0.1):
    end = time.monotonic() + within
    while True:
        try:
            value = condition()
        except OSError:
            value = None
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


class PrometheusServer:
    def __init__(self, binary, folder, target):
        self.port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"global:\n  scrape_interval: {int(SCRAPE_S * 1000)}ms\n"
                    f"  evaluation_interval: 1s\n"
                    f"scrape_configs:\n  - job_name: tq80d\n"
                    f"    scrape_interval: {int(SCRAPE_S * 1000)}ms\n"
                    f"    scrape_timeout: {int(SCRAPE_S * 1000)}ms\n"
                    f"    static_configs:\n      - targets: ['{target}']\n")
        self.log = open(os.path.join(folder, "prometheus.log"), "w")
        self.process = subprocess.Popen(
            [binary, f"--config.file={config}", f"--storage.tsdb.path={folder}/tsdb",
             f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"],
            stdout=self.log, stderr=subprocess.STDOUT)

    def query(self, expr):
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?" +
               urllib.parse.urlencode({"query": expr}))
        answer = json.loads(get(url))
        if answer.get("status") != "success":
            raise OSError(answer)
        return answer["data"]["result"]

    def value(self, expr):
        """The one sample's value, None when there is no sample."""
        result = self.query(expr)
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def series(bus, station, channel=None):
    labels = f'bus="{bus}",station="{station}"'
    return labels + (f',channel="{channel}"' if channel is not None else "")


def main():
    tq80d, sim, prometheus, chromium, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="tq80d-engines-")
    http = f"127.0.0.1:{free_port()}"
    plant = Plant(sim, gateways=2, stations=4, baud=19200, framing="mbap", dir=folder,
                  sensor_errors=2, dead=1, seed=7, interval=f"{int(INTERVAL_S * 1000)}ms",
                  timeout="100ms", prometheus=http)
    plant.start()
    daemon_log = open(os.path.join(out, "tq80d.log"), "w")
    daemon = subprocess.Popen([tq80d, os.path.join(folder, "tq80d.yaml")], stderr=daemon_log)
    engine = PrometheusServer(prometheus, folder, http)
    try:
        layout = plant.layout()
        up = until(lambda: engine.value('count(tq80_station_up == 1)') == 6, 20)
        check(up, "Prometheus sees the six live stations up")

        # Every live channel's temperature as the simulator holds it, and no
        # sample at all where it reports a sensor error.
        wrong = []
        for gw in layout["gateways"]:
            for s in gw["stations"]:
                for ch in range(1, 9):
                    expr = f'tq80_temperature_celsius{{{series(gw["name"], s["station"], ch)}}}'
                    got = engine.value(expr)
                    want = None if s["dead"] or s["temperatures"][ch - 1] is None \
                        else s["temperatures"][ch - 1] / 10
                    if got != want:
                        wrong.append(f"{expr} is {got}, the plant holds {want}")
        check(not wrong, "every temperature equals the plant's, none for a sensor error or a "
              "dead station" + ("".join("\n     " + w for w in wrong[:10])))
        errors = [(gw["name"], s["station"], ch) for gw in layout["gateways"]
                  for s in gw["stations"] if not s["dead"] for ch in s["sensor_errors"]]
        check(len(errors) == 4 and all(
            engine.value(f'tq80_sensor_error{{{series(b, st, ch)}}}') == 1 for b, st, ch in errors),
            f"tq80_sensor_error is 1 for the channels in sensor error {errors}")
        dead = [(gw["name"], s["station"]) for gw in layout["gateways"]
                for s in gw["stations"] if s["dead"]]
        check(all(engine.value(f'tq80_station_up{{{series(b, st)}}}') == 0 for b, st in dead),
              f"the dead stations {dead} are down")

        # A gateway killed: its stations down within two intervals (and a
        # scrape), then up again once it is back.
        gw = layout["gateways"][0]["name"]
        live = [s["station"] for s in layout["gateways"][0]["stations"] if not s["dead"]]
        downs = f'count(tq80_station_up{{bus="{gw}"}} == 0)'
        killed = time.monotonic()
        plant.kill(gw)
        went = until(lambda: engine.value(downs) == 4, 2 * INTERVAL_S + 3 * SCRAPE_S, step=0.05)
        took = time.monotonic() - killed
        check(went, f"{gw}'s stations go down within two intervals and a scrape ({took:.2f} s)")
        check(engine.value(f'tq80_bus_up{{bus="{gw}"}}') == 0, f"{gw} is down as a bus")
        check(engine.value('count(tq80_station_up{bus="gw02"} == 1)') == 3,
              "the other gateway's stations stay up")
        plant.restart(gw)
        back = until(lambda: engine.value(f'count(tq80_station_up{{bus="{gw}"}} == 1)') ==
                     len(live), 10)
        check(back, f"{gw}'s stations are up again after it restarted")

        page_check(chromium, http, layout, out)
    finally:
        engine.stop()
        daemon.terminate()
        code = daemon.wait(10)
        plant.stop()
    # Under the sanitizers a leak or a fault shows here, as the exit status.
    check(code == 0, f"tq80d ends with 0 at SIGTERM (it gave {code})")
    if failures:
        daemon_log.close()
        with open(os.path.join(out, "tq80d.log")) as f:
            print("tq80d's log:\n" + f.read(), file=sys.stderr)
        print(f"{len(failures)} failed", file=sys.stderr)
        sys.exit(1)


def page_check(chromium, http, layout, out):
    """The status page as a browser renders it, scripts run: each station's state
    as the plant was given it, and a screenshot for a person to look at."""
    common = [chromium, "--headless", "--disable-gpu", "--no-sandbox", "--hide-scrollbars",
              "--virtual-time-budget=3000", f"--user-data-dir={out}/chromium-profile"]
    dom = subprocess.run(common + ["--dump-dom", f"http://{http}/"], capture_output=True,
                         text=True, timeout=60).stdout
    wrong = []
    for gw in layout["gateways"]:
        for s in gw["stations"]:
            want = ("not answering", "quarantined") if s["dead"] else \
                ("sensor error",) if s["sensor_errors"] else ("ok",)
            marker = f'data-station="{gw["name"]}/{s["station"]}"'
            at = dom.find(marker)
            card = dom[at:dom.find("</article>", at)] if at >= 0 else ""
            if not any(f'data-state="{w}"' in card for w in want):
                wrong.append(f"{gw['name']}/{s['station']}: want {' or '.join(want)}, "
                             f"page has {card[:200]!r}")
    check(not wrong, "the page shows every station's state" +
          "".join("\n     " + w for w in wrong))
    shot = os.path.join(out, "status-page.png")
    subprocess.run(common + ["--window-size=1280,720", f"--screenshot={shot}", f"http://{http}/"],
                   capture_output=True, timeout=60)
    check(os.path.getsize(shot) > 10000 if os.path.exists(shot) else False,
          f"a screenshot of the page is at {shot}")


if __name__ == "__main__":
    main()
