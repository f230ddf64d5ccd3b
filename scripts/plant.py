#!/usr/bin/python3
"""Starts a simulated plant of tq80sim gateways on loopback and keeps it up.

scripts/plant.py --gateways M --stations N --baud B --framing mbap|rtu --dir DIR
                 [--sensor-errors K] [--dead K] [--seed S] [--interval 1s]
                 [--timeout 300ms] [--prometheus 127.0.0.1:PORT]
                 [--collectd-prometheus PORT] [--sim PATH] [--control FIFO] [--log]

M gateways (`tq80sim --listen` on free loopback ports), each with stations
1..N on its line at B bit/s; on every gateway K stations are dead (absent from
the line) and K channels of its live stations are in sensor error, chosen by
the seed. Writes DIR/tq80d.yaml, DIR/plant.json and (Modbus TCP only)
DIR/collectd.conf, prints one line once every gateway listens, and runs until
SIGTERM or SIGINT, then stops every simulator.

--control FIFO: a named pipe (made if missing) that takes lines
"kill gwNN" and "restart gwNN"; a restarted gateway listens on its old port.
"""

import argparse
import os
import select
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "plant"))
from plant import Plant, duration_seconds  # noqa: E402


def default_sim():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("TQ80SIM") or os.path.join(here, "..", "build", "default", "sim",
                                                     "tq80sim")


def parse(argv):
    a = argparse.ArgumentParser(prog="plant.py", description=__doc__.split("\n\n")[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    a.add_argument("--gateways", type=int, required=True)
    a.add_argument("--stations", type=int, required=True)
    a.add_argument("--baud", type=int, required=True)
    a.add_argument("--framing", choices=("mbap", "rtu"), required=True)
    a.add_argument("--dir", required=True)
    a.add_argument("--sensor-errors", type=int, default=2,
                   help="channels in sensor error on every gateway (default 2)")
    a.add_argument("--dead", type=int, default=1,
                   help="dead stations on every gateway (default 1)")
    a.add_argument("--seed", type=int, default=1)
    a.add_argument("--interval", default="1s")
    a.add_argument("--timeout", default="300ms")
    a.add_argument("--prometheus", help="tq80d's listen address (default: a free port)")
    a.add_argument("--collectd-prometheus", type=int,
                   help="collectd's write_prometheus port (default: a free port)")
    a.add_argument("--sim", default=default_sim(), help="tq80sim (default: the build's)")
    a.add_argument("--control", help="a FIFO for kill/restart commands")
    a.add_argument("--log", action="store_true", help="each gateway logs its frames in DIR")
    args = a.parse_args(argv)
    for what in ("interval", "timeout"):
        try:
            duration_seconds(getattr(args, what))
        except ValueError as e:
            a.error(f"--{what}: {e}")
    if not os.access(args.sim, os.X_OK):
        a.error(f"{args.sim} is not an executable tq80sim (build it or give --sim)")
    return args


def main(argv):
    args = parse(argv)
    stop = []

    def on_signal(signum, frame):
        stop.append(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        plant = Plant(args.sim, args.gateways, args.stations, args.baud, args.framing, args.dir,
                      sensor_errors=args.sensor_errors, dead=args.dead, seed=args.seed,
                      interval=args.interval, timeout=args.timeout, prometheus=args.prometheus,
                      collectd_prometheus=args.collectd_prometheus, log=args.log)
    except ValueError as e:
        print(f"plant.py: {e}", file=sys.stderr)
        return 2
    control = None
    try:
        plant.start()
        if args.control:
            if not os.path.exists(args.control):
                os.mkfifo(args.control)
            # Read and write: the pipe never reports an end when a writer leaves.
            control = os.open(args.control, os.O_RDWR | os.O_NONBLOCK)
        print(f"plant: {args.gateways} gateways listening, {args.gateways * args.stations} "
              f"stations at {args.baud} bit/s; {os.path.join(args.dir, 'tq80d.yaml')}",
              flush=True)
        pending = b""
        while not stop:
            ready, _, _ = select.select([control] if control is not None else [], [], [], 0.5)
            if not ready:
                continue
            pending += os.read(control, 4096)
            *lines, pending = pending.split(b"\n")
            for line in lines:
                words = line.decode(errors="replace").split()
                if len(words) == 2 and words[0] in ("kill", "restart"):
                    try:
                        getattr(plant, words[0])(words[1])
                        plant.write_files()
                        print(f"plant: {words[0]} {words[1]}", flush=True)
                    except (KeyError, RuntimeError) as e:
                        print(f"plant.py: {e}", file=sys.stderr, flush=True)
                elif words:
                    print(f"plant.py: unknown command {line!r} (kill NAME, restart NAME)",
                          file=sys.stderr, flush=True)
    except InterruptedError:
        pass
    except RuntimeError as e:
        print(f"plant.py: {e}", file=sys.stderr)
        return 1
    finally:
        plant.stop()
        if control is not None:
            os.close(control)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
