#!/usr/bin/env bash
# tq80ctl against tq80sim on pseudo-terminals, at 9600 and 115200 bit/s:
#  1. `tq80ctl read temp all` against `mbpoll` reading the same eight registers
#     once, whole processes, run in turn, medians and their ratio (target <= 0.8);
#  2. `tq80ctl watch --interval 0` readings per second against the wire limit
#     (request + reply + 3.5 characters + the simulator's turnaround; target >= 0.9),
#     and against what a pseudo-terminal allows (it carries the request at once).
#
# Usage: bench/ctl/bench_ctl.sh [BUILD_DIR] [RUNS] [READINGS]
# Needs mbpoll (apt-get install mbpoll). Not run by CI.
set -euo pipefail

build=${1:-build}
runs=${2:-21}
readings=${3:-500}
ctl="$build/ctl/tq80ctl"
sim="$build/sim/tq80sim"
turnaround_ms=2.0 # the simulator's, sim/LineSettings.h

for f in "$ctl" "$sim"; do
    [[ -x $f ]] || { echo "bench_ctl: $f is not built" >&2; exit 1; }
done
command -v mbpoll >/dev/null || { echo "bench_ctl: mbpoll is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator at a rate and prints its pseudo-terminal's path.
start_sim() {
    local rate=$1 out="$work/sim-$1"
    "$sim" --baud "$rate" >"$out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        [[ -s $out ]] && { head -n1 "$out"; return; }
        sleep 0.02
    done
    echo "bench_ctl: tq80sim at $rate did not start" >&2
    exit 1
}

# Milliseconds one run of the command takes, start-up and exit included.
time_ms() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds_of() { date -u -d "$1" +%s.%N; }

printf '| bit/s | tq80ctl read temp all (ms) | mbpoll -1 (ms) | ratio | watch readings/s | wire limit /s | of wire limit | pty limit /s | of pty limit |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for rate in 9600 115200; do
    pty=$(start_sim "$rate")
    a="$work/a-$rate"
    b="$work/b-$rate"
    r="$work/r-$rate"
    : >"$a"; : >"$b"; : >"$r"
    # One warm-up each, then A B A B ...; the ratio is taken pair by pair too.
    time_ms "$ctl" --device "$pty" --baud "$rate" read temp all >/dev/null
    time_ms mbpoll -m rtu -a 1 -b "$rate" -P none -s 1 -t 4 -r 41 -c 8 -1 "$pty" >/dev/null
    for _ in $(seq "$runs"); do
        ta=$(time_ms "$ctl" --device "$pty" --baud "$rate" read temp all)
        tb=$(time_ms mbpoll -m rtu -a 1 -b "$rate" -P none -s 1 -t 4 -r 41 -c 8 -1 "$pty")
        echo "$ta" >>"$a"
        echo "$tb" >>"$b"
        awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.4f\n", x / y }' >>"$r"
    done
    ma=$(median <"$a")
    mb=$(median <"$b")
    mr=$(median <"$r")

    csv="$work/watch-$rate.csv"
    "$ctl" --device "$pty" --baud "$rate" watch --interval 0 --count "$readings" --csv "$csv" >/dev/null
    first=$(sed -n 2p "$csv" | cut -d, -f1)
    last=$(tail -n1 "$csv" | cut -d, -f1)
    rows=$(($(wc -l <"$csv") - 1))
    read -r per_s wire_s pty_s < <(awk -v n="$rows" -v t0="$(seconds_of "$first")" \
        -v t1="$(seconds_of "$last")" -v baud="$rate" -v ta="$turnaround_ms" 'BEGIN {
            ch = 10 * 1000 / baud
            gap = baud > 19200 ? 1.75 : 3.5 * ch
            printf "%.1f %.1f %.1f\n", (n - 1) / (t1 - t0),
                   1000 / ((8 + 21) * ch + gap + ta), 1000 / (21 * ch + gap + ta) }')
    awk -v rate="$rate" -v ma="$ma" -v mb="$mb" -v mr="$mr" -v p="$per_s" -v w="$wire_s" \
        -v y="$pty_s" 'BEGIN {
            printf "| %d | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f | %.1f | %.2f |\n",
                   rate, ma, mb, mr, p, w, p / w, y, p / y }'
done
