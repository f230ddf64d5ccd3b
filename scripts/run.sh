#!/usr/bin/env bash
# Installs what is missing, builds the window, tq80ctl and the simulator, and
# starts the tool wired to the built-in TQ80 simulator on a pseudo-terminal,
# so that it works with no hardware: COM1 in the tool is the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run

bin=build/default
if [[ ! -x $bin/app/tq80 ]]; then
  echo "Building the window, tq80ctl and the simulator; the first build takes a few minutes, later ones only seconds."
fi
# The tests and benchmarks are built by scripts/test.sh, not here.
bash scripts/build.sh default tq80 tq80ctl tq80sim -- -DTQ80_BUILD_TESTS=OFF -DTQ80_BUILD_BENCH=OFF

line=$(mktemp -u /tmp/tq80-line.XXXXXX)
# One decimal a channel; channel 8 shows the sensor error.
"$bin/sim/tq80sim" --link "$line" --station 1 --baud 9600 \
  --temp 1=25.3 --temp 2=26.1 --temp 3=-5.5 --temp 4=100.0 \
  --temp 5=18.7 --temp 6=0.0 --temp 7=37.2 --sensor-error 8 \
  --offset 2=0.5 --module-temp 31.5 >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [[ -e $line ]] && break
  sleep 0.1
done
[[ -e $line ]] || { echo "The simulator did not start." >&2; exit 1; }

export TQ80_PORTS=$line
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  ctl="$PWD/$bin/ctl/tq80ctl --device $line"
  cat >&2 <<MSG
There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the
window cannot be seen. To see it, run this command in a desktop session, or log
in with 'ssh -X' (X forwarding) and run it there.

The window now runs under a virtual X server (Xvfb) where nobody sees it. The
simulator is at $line; from another terminal, tq80ctl talks to it meanwhile:

  $ctl read temp all
  $ctl read offset all
  $ctl write offset 1 0.5
  $ctl watch --count 5
  $ctl detect

(tq80ctl --help lists every command.) Ctrl-C here ends the window and the simulator.
MSG
  xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/app/tq80"
else
  "$bin/app/tq80"
fi
