#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool wired to the built-in
# TQ80 simulator on a pseudo-terminal, so that it works with no hardware:
# COM1 in the tool is the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default

bin=build/default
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
  echo "There is no display here (DISPLAY is not set)." >&2
  echo "Run this from a desktop session or with 'ssh -X'; starting under a virtual X server (Xvfb) instead, where the window is not visible." >&2
  xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/app/tq80"
else
  "$bin/app/tq80"
fi
