#!/usr/bin/env bash
# A firmware CI job for the TQ80, with tq80sim standing in for the device on
# the bench: every check reads tq80ctl's JSON and its exit status, as a job
# against real hardware would (point TQ80_DEVICE at the adapter and leave
# out the simulator).
#
# Usage: examples/firmware-ci.sh [BUILD_DIR]     (default: build/default, else
#        the installed programs on PATH)
#        TQ80CTL=... TQ80SIM=... examples/firmware-ci.sh
# Exit status: 0 when every check passed, 1 when one failed, 2 when the
# programs are missing.
set -uo pipefail

build=${1:-build/default}
ctl=${TQ80CTL:-$build/ctl/tq80ctl}
sim=${TQ80SIM:-$build/sim/tq80sim}
if [[ -z ${1:-} && ! -x $ctl && ! -x $sim ]]; then
    ctl=$(command -v tq80ctl || echo "$ctl")
    sim=$(command -v tq80sim || echo "$sim")
fi
for program in "$ctl" "$sim"; do
    if [[ ! -x $program ]]; then
        echo "firmware-ci: $program is not built (bash scripts/build.sh)" >&2
        exit 2
    fi
done

work=$(mktemp -d)
sim_pid=
cleanup() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The bench: station 1 with a known state, channel 5's sensor broken.
device="$work/tq80"
"$sim" --link "$device" --station 1 --temp 1=25.3 --temp 2=-4.5 --sensor-error 5 \
    --module-temp 31.0 --seed 1 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    [[ -s $work/sim.out ]] && break
    sleep 0.02
done
if [[ ! -e $device ]]; then
    echo "firmware-ci: tq80sim did not start: $(cat "$work/sim.err")" >&2
    exit 2
fi

failures=0
checks=0
# check NAME EXPECTED_STATUS EXPECTED_OUTPUT -- COMMAND...: the command's
# standard output and exit status must be exactly those given.
check() {
    local name=$1 want_status=$2 want_out=$3
    shift 4
    local out status
    out=$("$@" 2>"$work/err")
    status=$?
    checks=$((checks + 1))
    if [[ $status -ne $want_status || $out != "$want_out" ]]; then
        failures=$((failures + 1))
        echo "FAIL $name: exit $status (wanted $want_status)"
        echo "  got:    $out"
        echo "  wanted: $want_out"
        sed 's/^/  stderr: /' "$work/err"
    else
        echo "ok   $name"
    fi
}
tq() { "$ctl" --device "$device" --json "$@"; }

check "temperatures, with the broken sensor reported" 0 \
    '{"station":1,"temperatures":[25.3,-4.5,23.0,24.0,null,26.0,27.0,28.0],"sensor_errors":[5]}' \
    -- tq read temp all
check "module temperature" 0 '{"station":1,"module_temperature":31.0,"sensor_error":false}' \
    -- tq read module-temp
check "an offset is written, and the temperature follows it" 0 \
    '{"station":1,"written":"offset","channel":1,"value":-0.3}' -- tq write offset 1 -0.3
check "  read back" 0 '{"station":1,"channel":1,"temperature":25.0,"sensor_error":false}' \
    -- tq read temp 1
check "an offset beyond the range is refused before it is sent" 2 "" -- tq write offset 1 13
check "a station that is not there: no reply" 3 \
    '{"error":"timeout","station":9,"message":"no reply from station 9 within 100 ms"}' \
    -- tq --station 9 --timeout 100 read id
check "the device refuses a restart without its code" 1 \
    '{"error":"exception","station":1,"code":3,"name":"illegal data value","message":"station 1 answered with exception 03 (illegal data value)"}' \
    -- tq restart --restart-code 0x1234

# A profile round trip: the settings read, changed and written back, each
# one read back by apply itself.
"$ctl" --device "$device" dump >"$work/profile.json"
checks=$((checks + 1))
if grep -q '"sensor": "PT100"' "$work/profile.json"; then
    echo "ok   dump"
else
    failures=$((failures + 1))
    echo "FAIL dump: $(cat "$work/profile.json")"
fi
sed -e 's/"sensor": "PT100"/"sensor": "PT1000"/' "$work/profile.json" >"$work/changed.json"
check "apply a changed profile" 0 "$(printf '%s\n' \
    '{"station":1,"written":"offsets","values":[-0.3,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"read_back":true}' \
    '{"station":1,"written":"sensor","value":"PT1000","code":1,"read_back":true}' \
    '{"station":1,"written":"baud","value":9600,"code":5,"read_back":true}' \
    '{"station":1,"written":"stop","value":"1.0","code":0,"read_back":true}' \
    '{"station":1,"written":"parity","value":"none","code":0,"read_back":true}' \
    '{"station":1,"written":"station","value":1,"read_back":true}')" \
    -- tq apply "$work/changed.json"
check "  the sensor type is PT1000 now" 0 '{"station":1,"sensor":"PT1000","code":1}' \
    -- tq read sensor
echo '{"sensor": "PT1000", "colour": "red"}' >"$work/bad.json"
check "a profile with an unknown key is refused" 2 "" -- tq apply "$work/bad.json"

# Three readings as CSV on standard output: a header and three rows.
rows=$("$ctl" --device "$device" watch --count 3 --interval 50 --csv - | tail -n +2 |
    grep -c '^[0-9T:.Z-]*,1,25.0,-4.5,23.0,24.0,,26.0,27.0,28.0,sensor error CH5$')
checks=$((checks + 1))
if [[ $rows -eq 3 ]]; then
    echo "ok   watch: three rows"
else
    failures=$((failures + 1))
    echo "FAIL watch: $rows good rows of 3"
fi

echo "$((checks - failures)) of $checks checks passed"
((failures == 0))
