#!/usr/bin/env bash
# The Windows build under Wine: its test suite; the Win32 serial library on
# real lines; then tq80ctl.exe against tq80sim on pseudo-terminals linked as
# COM5 (one device) and COM7 (a line of three), beside the Linux tq80ctl on the
# same simulators: the same output and exit codes; then tq80ctl.exe --tcp
# beside it on tq80sim's gateway and a pymodbus server; the COM ports that
# Windows lists; last, the installer in a fresh prefix. scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
# The simulator and the Linux tq80ctl to compare with.
bash scripts/install-deps.sh run

cmake --preset windows >/dev/null
cmake --build --preset windows -j4
bash scripts/check-deps.sh build/windows windows
ctest --preset windows -j "$(nproc)"
cmake --preset default >/dev/null
cmake --build --preset default -j4 --target tq80sim tq80ctl

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
win_ctl=build/windows/ctl/tq80ctl.exe
win_line=build/windows/tests/serial_win32/test_serial_win32_line.exe
linux_ctl=build/default/ctl/tq80ctl
sim=build/default/sim/tq80sim

export WINEPREFIX=$PWD/build/windows/wine-com
export WINEDEBUG=-all
# Wine's mount manager would link a COM port of its own to every /dev/ttyS*
# of this machine, over the links made here.
export WINEDLLOVERRIDES=mountmgr.sys=d
# A fixed layout of the address space: see cmake/wine-run.sh.in.
win() {
  setarch "$(uname -m)" -R "$wine" "$@"
}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  win wineboot -i >/dev/null 2>&1
  "$wineserver" -w
fi
# COM1 and COM3 are linked to nothing, COM2 and COM4 to paths that do not exist.
rm -f "$WINEPREFIX"/dosdevices/com[0-9]*
ln -s /nonexistent/tq80-com2 "$WINEPREFIX/dosdevices/com2"
ln -s /nonexistent/tq80-com4 "$WINEPREFIX/dosdevices/com4"

tmp=$(mktemp -d)
sims=()
cleanup() {
  local pid
  for pid in "${sims[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts tq80sim with the arguments, linked as COM<n>; leaves its
# pseudo-terminal's path in sim_pty.
start_sim() {
  local n=$1
  shift
  "$sim" "$@" --link "$WINEPREFIX/dosdevices/com$n" >"$tmp/sim$n.out" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    [[ -s $tmp/sim$n.out ]] && break
    sleep 0.05
  done
  sim_pty=$(head -n 1 "$tmp/sim$n.out")
  [[ -e $sim_pty && -L $WINEPREFIX/dosdevices/com$n ]] || {
    echo "tq80sim did not start as COM$n: $(cat "$tmp/sim$n.out")" >&2
    exit 1
  }
}

# At 19200 bit/s, so that detect has to find the rate.
start_sim 5 --baud 19200 --temp 1=25.3 --temp 2=-3.5 --sensor-error 3 --offset 4=1.5
pty=$sim_pty
# A second one whose every reply makes its pseudo-terminal go away, for the
# library's tests only: detect must not meet it.
start_sim 6 --baud 19200 --faults vanish --fault-rate 1 --seed 1
TQ80_LINE_PORT=5 TQ80_VANISH_PORT=6 TQ80_LINE_BAUD=19200 win "$win_line" | tr -d '\r'
kill "${sims[1]}" && wait "${sims[1]}" 2>/dev/null || true
unset 'sims[1]'
rm -f "$WINEPREFIX/dosdevices/com6"
# A line of three transmitters, for station lists.
start_sim 7 --baud 19200 --stations 1-3 --temp 2:1=32.0 --sensor-error 3:5
pty7=$sim_pty

# The Linux build sees the same lines as its ports 5 and 7.
linux_ports="::::$pty::$pty7"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs both builds with the same arguments; leaves their output in
# $tmp/{linux,windows}.{out,err} and their exit codes in linux_rc and
# windows_rc. Windows' line ends become Unix ones, and the names of the
# devices, the one thing that differs, become COM5 and COM7 in the Linux
# build's.
run_both() {
  linux_rc=0
  windows_rc=0
  TQ80_PORTS=$linux_ports "$linux_ctl" "$@" >"$tmp/linux.raw" 2>"$tmp/linux.rawerr" || linux_rc=$?
  sed "s|$pty7|COM7|g; s|$pty|COM5|g" "$tmp/linux.raw" >"$tmp/linux.out"
  sed "s|$pty7|COM7|g; s|$pty|COM5|g" "$tmp/linux.rawerr" >"$tmp/linux.err"
  win "$win_ctl" "$@" >"$tmp/windows.raw" 2>"$tmp/windows.rawerr" || windows_rc=$?
  tr -d '\r' <"$tmp/windows.raw" >"$tmp/windows.out"
  tr -d '\r' <"$tmp/windows.rawerr" >"$tmp/windows.err"
}

# Both builds print the same and exit with the expected code.
same() {
  local want_rc=$1
  shift
  run_both "$@"
  if [[ $linux_rc != "$want_rc" || $windows_rc != "$want_rc" ]]; then
    fail "tq80ctl $*: exit codes Linux $linux_rc, Windows $windows_rc, expected $want_rc"
    sed 's/^/  windows: /' "$tmp/windows.err" >&2
  elif ! diff -u --label linux "$tmp/linux.out" --label windows "$tmp/windows.out" >&2; then
    fail "tq80ctl $*: the two builds print different readings"
  else
    echo "ok: tq80ctl $* (exit $want_rc)"
  fi
}

expect_out() {
  local file=$1 text=$2 what=$3
  grep -qF -- "$text" "$tmp/$file" || fail "$what: '$text' not in $file: $(cat "$tmp/$file")"
}

same 0 --port 5 --baud 19200 read temp all
expect_out windows.out "CH1: 25.3 °C" "°C in UTF-8"
expect_out windows.out "CH2: -3.5 °C" "a temperature below zero"
expect_out windows.out "CH3: sensor error" "sensor error"
same 0 --port 5 --baud 19200 --json read temp all
same 0 --port 5 --baud 19200 read offset all
expect_out windows.out "CH4 offset: 1.5 °C" "the simulator's offset of channel 4"
same 0 --port 5 --baud 19200 write offset 2 -1.5
same 0 --port 5 --baud 19200 read offset 2
expect_out windows.out "CH2 offset: -1.5 °C" "the offset written reads back"
same 0 --port 5 --baud 19200 write offset 2 0.7
same 0 --port 5 --baud 19200 --json read offset 2
expect_out windows.out '{"station":1,"channel":2,"offset":0.7}' "the offset written reads back"
same 0 --port 5 --baud 19200 read station
# --device names the port, in either form; the Linux build reads the same
# line by its number.
for device in COM5 '\\.\COM5'; do
  run_both --port 5 --baud 19200 read temp 1
  rc=0
  win "$win_ctl" --device "$device" --baud 19200 read temp 1 >"$tmp/device.raw" 2>&1 || rc=$?
  if [[ $rc == 0 ]] && diff -u --label linux "$tmp/linux.out" --label "windows --device" \
    <(tr -d '\r' <"$tmp/device.raw") >&2; then
    echo "ok: tq80ctl --device $device --baud 19200 read temp 1 (exit 0)"
  else
    fail "tq80ctl --device $device: exit $rc, $(cat "$tmp/device.raw")"
  fi
done

# detect on the ports given: 1 to 4 do not open, 5 answers at 19200 bit/s.
same 0 --json detect --ports 1-5
expect_out windows.out '{"port":5,"device":"COM5","baud":19200,"parity":"none","stop":1,"station":1}' "detect"
same 0 detect --ports 5 --rates 9600,19200
expect_out windows.out "port 5 (COM5) at 19200 bit/s: station 1 answered" "detect"
# Without them it probes the ports that Windows lists, and here, where Wine's
# mount manager is off, it lists none: said so, with the Windows way out.
rc=0
win "$win_ctl" detect >"$tmp/detect.raw" 2>&1 || rc=$?
if [[ $rc == 4 ]] && grep -qF "the system lists no COM port. Plug the adapter in" "$tmp/detect.raw"; then
  echo "ok: tq80ctl detect with no COM port listed says so (exit 4)"
else
  fail "tq80ctl detect with no COM port listed: exit $rc, $(cat "$tmp/detect.raw")"
fi

# Field work: a line of several stations, read in turn in one process; one
# that is not there (4) is reported and the others read all the same.
same 0 --port 7 -b 19200 -a 1-3 read temp 1
expect_out windows.out "station 2: CH1: 32.0 °C" "station 2 on the line of three"
same 0 --port 7 -b 0x4B00 -a 1-3 --json read temp all
expect_out windows.out '{"station":3,"temperatures":[21.0,22.0,23.0,24.0,null,26.0,27.0,28.0],"sensor_errors":[5]}' "station 3's sensor error"
same 3 --port 7 -b 19200 -a 2,4 --timeout 200 read temp 1
expect_out windows.err "no reply from station 4 within 200 ms" "a station that is not there"
# A device's whole configuration as one document: the same from both builds,
# and the Windows build's document applied (as frames, and for real) by
# either build.
same 0 --port 7 -b 19200 -a 2 dump
cp "$tmp/windows.out" "$tmp/station2.json"
expect_out station2.json '"temperatures": [32.0, 22.0, 23.0, 24.0, 25.0, 26.0, 27.0, 28.0]' "dump"
same 0 --port 7 -b 19200 -a 2 apply "$tmp/station2.json" --dry-run
expect_out windows.out "02 10 01 F4 00 08 10 00 00 00 00" "apply --dry-run shows the offsets' frame"
# The same document from standard input.
rc=0
win "$win_ctl" --port 7 -b 19200 -a 2 apply - --dry-run <"$tmp/station2.json" \
  >"$tmp/stdin.raw" 2>&1 || rc=$?
if [[ $rc == 0 ]] && cmp -s "$tmp/windows.out" <(tr -d '\r' <"$tmp/stdin.raw"); then
  echo "ok: tq80ctl apply - --dry-run reads the document from standard input (exit 0)"
else
  fail "apply - from standard input: exit $rc, $(cat "$tmp/stdin.raw")"
fi
same 0 --port 7 -b 19200 -a 2 apply "$tmp/station2.json"

# Failures exit alike.
same 3 --port 5 --baud 19200 --station 9 --timeout 200 read temp 1
diff -u --label linux "$tmp/linux.err" --label windows "$tmp/windows.err" >&2 ||
  fail "no reply: different messages"
same 3 --port 5 --baud 9600 --timeout 200 read temp 1
same 2 --port 5 --baud 19200 write offset 1 99
diff -u --label linux "$tmp/linux.err" --label windows "$tmp/windows.err" >&2 ||
  fail "a value out of range: different messages"
for port in 1 2 3 4; do
  same 4 --port "$port" read temp 1
  expect_out windows.err "tq80ctl: port $port: Cannot open COM$port: there is no such port" \
    "missing COM$port"
done
# A watch log is the same bytes from both builds, but for its time stamps.
TQ80_PORTS=$linux_ports "$linux_ctl" --port 5 --baud 19200 watch --count 2 --interval 100 \
  --csv "$tmp/linux.csv" >/dev/null 2>&1 || fail "the Linux build's watch --csv failed"
win "$win_ctl" --port 5 --baud 19200 watch --count 2 --interval 100 --csv "$tmp/windows.csv" \
  >/dev/null 2>&1 || fail "tq80ctl.exe's watch --csv failed"
if [[ $(wc -l <"$tmp/windows.csv") == 3 ]] &&
  cmp -s <(cut -d, -f2- "$tmp/linux.csv") <(cut -d, -f2- "$tmp/windows.csv"); then
  echo "ok: tq80ctl watch --count 2 --csv FILE writes the same log"
else
  fail "watch --csv: the logs differ: $(diff <(cut -d, -f2- "$tmp/linux.csv") \
    <(cut -d, -f2- "$tmp/windows.csv" | cat -A))"
fi
run_both --port 5 --baud 19200 watch --count 1 --plot
[[ $windows_rc == 2 ]] || fail "watch --plot on Windows exits $windows_rc, not 2"
expect_out windows.err "this Windows build of tq80ctl has no chart" "watch --plot on Windows"
echo "ok: tq80ctl watch --plot says this build has no chart (exit 2)"

# Gateways over --tcp: tq80ctl.exe on Winsock beside the Linux build, against
# tq80sim --listen in both framings and against the pymodbus server of the
# peer tests, which shares no code with ours.
python=/usr/bin/python3
# Starts a gateway (the command and its arguments), leaves HOST:PORT, its
# first line, in gw and its process in gw_pid.
start_gateway() {
  local out=$tmp/gw$((${#sims[@]})).out
  "$@" >"$out" 2>&1 &
  gw_pid=$!
  sims+=("$gw_pid")
  for _ in $(seq 200); do
    [[ -s $out ]] && break
    sleep 0.05
  done
  gw=$(head -n 1 "$out")
  [[ $gw == *:* ]] || {
    echo "the gateway did not start: $*: $(cat "$out")" >&2
    exit 1
  }
}
# Compares two CSV logs but for their time stamps.
same_csv() {
  local what=$1
  if [[ -s $tmp/windows.csv ]] &&
    cmp -s <(cut -d, -f2- "$tmp/linux.csv") <(cut -d, -f2- "$tmp/windows.csv"); then
    echo "ok: $what writes the same log"
  else
    fail "$what: the logs differ: $(diff <(cut -d, -f2- "$tmp/linux.csv") \
      <(cut -d, -f2- "$tmp/windows.csv"))"
  fi
}
for framing in mbap rtu; do
  start_gateway "$sim" --listen 127.0.0.1:0 --framing "$framing" --stations 1-3 \
    --temp 2:1=32.0 --sensor-error 3:5
  tcp=(--tcp "$gw" --framing "$framing")
  same 0 "${tcp[@]}" read temp all
  same 0 "${tcp[@]}" -a 1-3 --json read temp all
  expect_out windows.out '{"station":3,"temperatures":[21.0,22.0,23.0,24.0,null,26.0,27.0,28.0],"sensor_errors":[5]}' "station 3 through the gateway"
  same 3 "${tcp[@]}" -a 2,4 --timeout 200 read temp 1
  diff -u --label linux "$tmp/linux.err" --label windows "$tmp/windows.err" >&2 ||
    fail "no reply through the gateway: different messages"
  same 0 "${tcp[@]}" -a 2 write offset 3 -1.5
  same 0 "${tcp[@]}" -a 2 read offset 3
  expect_out windows.out "CH3 offset: -1.5 °C" "the offset written through the gateway reads back"
  same 0 "${tcp[@]}" -a 2 dump
  cp "$tmp/windows.out" "$tmp/gw-station2.json"
  # apply writes and reads every setting back.
  same 0 "${tcp[@]}" -a 1 apply "$tmp/gw-station2.json"
  same 0 "${tcp[@]}" -a 1 read offset 3
  expect_out windows.out "CH3 offset: -1.5 °C" "station 2's document applied to station 1"
  "$linux_ctl" "${tcp[@]}" -a 1-3 watch --count 2 --interval 100 --csv "$tmp/linux.csv" \
    >/dev/null 2>&1 || fail "the Linux build's watch --csv over --tcp failed"
  win "$win_ctl" "${tcp[@]}" -a 1-3 watch --count 2 --interval 100 --csv "$tmp/windows.csv" \
    >/dev/null 2>&1 || fail "tq80ctl.exe's watch --csv over --tcp failed"
  same_csv "watch -a 1-3 --csv over --tcp ($framing)"
  kill "$gw_pid" && wait "$gw_pid" 2>/dev/null || true
done
# The gateway over IPv6 loopback.
start_gateway "$sim" --listen '[::1]:0'
same 0 --tcp "$gw" read temp 1
expect_out windows.out "CH1: 21.0 °C" "a gateway on [::1]"
# Nothing listens where that gateway was: refused, the same words.
kill "$gw_pid" && wait "$gw_pid" 2>/dev/null || true
same 4 --tcp "$gw" read temp 1
diff -u --label linux "$tmp/linux.err" --label windows "$tmp/windows.err" >&2 ||
  fail "a refused connection: different messages"
# A gateway that drops the connection with its reply.
start_gateway "$sim" --listen 127.0.0.1:0 --faults vanish --fault-rate 1
same 4 --tcp "$gw" read temp 1
diff -u --label linux "$tmp/linux.err" --label windows "$tmp/windows.err" >&2 ||
  fail "a dropped connection: different messages"
kill "$gw_pid" && wait "$gw_pid" 2>/dev/null || true

# The pymodbus server in both of its framings.
for framing in socket rtu; do
  start_gateway "$python" tests/peers/pymodbus_tq80.py --tcp 127.0.0.1:0 --framing "$framing" \
    --temp 3=25.3 --temp 5=-12.5
  tcp=(--tcp "$gw" --framing "$([[ $framing == rtu ]] && echo rtu || echo mbap)")
  same 0 "${tcp[@]}" read temp all
  expect_out windows.out "CH5: -12.5 °C" "pymodbus's channel 5"
  same 0 "${tcp[@]}" --json read id
  same 0 "${tcp[@]}" write offset 2 -1.5
  same 0 "${tcp[@]}" --json read offset 2
  expect_out windows.out '{"station":1,"channel":2,"offset":-1.5}' "pymodbus's offset read back"
  same 0 "${tcp[@]}" dump
  cp "$tmp/windows.out" "$tmp/pymodbus.json"
  same 0 "${tcp[@]}" apply "$tmp/pymodbus.json"
  same 0 "${tcp[@]}" scan --from 1 --to 3 --timeout 150
  "$linux_ctl" "${tcp[@]}" watch --count 2 --interval 100 --csv "$tmp/linux.csv" \
    >/dev/null 2>&1 || fail "the Linux build's watch --csv on pymodbus failed"
  win "$win_ctl" "${tcp[@]}" watch --count 2 --interval 100 --csv "$tmp/windows.csv" \
    >/dev/null 2>&1 || fail "tq80ctl.exe's watch --csv on pymodbus failed"
  same_csv "watch --csv on pymodbus ($framing)"
  kill "$gw_pid" && wait "$gw_pid" 2>/dev/null || true
done

# A gateway that goes away in the middle of a watch and comes back on the
# same address: each build in turn, the gateway stopped once two readings are
# logged and started again half a second later. Both say the same, but for
# the time stamps, and exit alike.
start_gateway "$sim" --listen 127.0.0.1:0 --stations 1-2
away=$gw
for build in linux windows; do
  if [[ $build == windows ]]; then
    start_gateway "$sim" --listen "$away" --stations 1-2
  fi
  rm -f "$tmp/$build.csv"
  rc_file=$tmp/$build.rc
  (
    rc=0
    if [[ $build == linux ]]; then
      "$linux_ctl" --tcp "$away" -a 1-2 watch --count 5 --interval 300 --csv "$tmp/$build.csv" \
        >"$tmp/$build.raw" 2>"$tmp/$build.rawerr" || rc=$?
    else
      win "$win_ctl" --tcp "$away" -a 1-2 watch --count 5 --interval 300 --csv "$tmp/$build.csv" \
        >"$tmp/$build.raw" 2>"$tmp/$build.rawerr" || rc=$?
    fi
    echo "$rc" >"$rc_file"
  ) &
  watcher=$!
  for _ in $(seq 200); do
    [[ -f $tmp/$build.csv && $(wc -l <"$tmp/$build.csv") -ge 3 ]] && break
    sleep 0.05
  done
  kill "$gw_pid" && wait "$gw_pid" 2>/dev/null || true
  sleep 0.5
  start_gateway "$sim" --listen "$away" --stations 1-2
  wait "$watcher"
  kill "$gw_pid" && wait "$gw_pid" 2>/dev/null || true
  # The time stamps go; what is left must match.
  tr -d '\r' <"$tmp/$build.raw" | sed -E 's/^[0-9T:.-]+Z  //' >"$tmp/$build.out"
  tr -d '\r' <"$tmp/$build.rawerr" | sed -E 's/[0-9]{4}-[0-9T:.-]+Z: //; s/after [0-9.]+ s/after S s/' \
    >"$tmp/$build.err"
done
if [[ $(cat "$tmp/linux.rc") == "$(cat "$tmp/windows.rc")" ]] &&
  diff -u --label linux "$tmp/linux.out" --label windows "$tmp/windows.out" >&2 &&
  diff -u --label linux "$tmp/linux.err" --label windows "$tmp/windows.err" >&2 &&
  grep -qF "the gateway is back after" "$tmp/windows.err"; then
  same_csv_out=$(cmp <(cut -d, -f2- "$tmp/linux.csv" | sed -E 's/after [0-9.]+ s/after S s/') \
    <(cut -d, -f2- "$tmp/windows.csv" | sed -E 's/after [0-9.]+ s/after S s/') 2>&1) ||
    fail "watch through a gateway that goes away: the logs differ: $same_csv_out"
  echo "ok: watch through a gateway that goes away and comes back (exit $(cat "$tmp/windows.rc"))"
else
  fail "watch through a gateway that goes away: exit codes Linux $(cat "$tmp/linux.rc")," \
    "Windows $(cat "$tmp/windows.rc"): $(cat "$tmp/windows.err")"
fi

# Whole-process time of one reading, for the log: the median of 11 runs each.
median_ms() {
  local times=() t0 t1
  for _ in $(seq 11); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 6p
}
linux_ms=$(TQ80_PORTS=$linux_ports median_ms "$linux_ctl" --port 5 --baud 19200 read temp all)
windows_ms=$(median_ms win "$win_ctl" --port 5 --baud 19200 read temp all)
echo "read temp all, whole process: Linux ${linux_ms} ms, Windows under Wine ${windows_ms} ms" \
  "(tq80ctl.exe $(stat -c %s "$win_ctl") bytes)"

# The COM ports as Windows lists them (the DOS device names, the serial
# drivers' SERIALCOMM entries): Wine's mount manager makes them from
# HKLM\Software\Wine\Ports, and also gives this machine's /dev/ttyS* numbers
# of their own, over the links made above; so it runs for this check alone,
# last, and the key goes again.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w
win reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$pty" /f >/dev/null 2>&1
win reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$pty7" /f >/dev/null 2>&1
"$wineserver" -w
# Runs tq80ctl.exe with the mount manager; its standard output, Unix line
# ends, in $tmp/$1, its exit code in listed_rc.
listed() {
  local file=$1
  shift
  listed_rc=0
  WINEDLLOVERRIDES= win "$win_ctl" "$@" >"$tmp/$file.raw" 2>&1 || listed_rc=$?
  tr -d '\r' <"$tmp/$file.raw" >"$tmp/$file"
}
listed ports.out ports
if [[ $listed_rc == 0 ]] && grep -qx "5  COM5" "$tmp/ports.out" && grep -qx "7  COM7" "$tmp/ports.out"; then
  echo "ok: tq80ctl ports lists COM5 and COM7 (exit 0):"
  sed 's/^/  /' "$tmp/ports.out"
else
  fail "tq80ctl ports: exit $listed_rc, $(cat "$tmp/ports.out")"
fi
listed ports.json --json ports
expect_out ports.json '{"port":7,"device":"COM7","present":true,"description":"","manufacturer":"","serial_number":""}' "ports --json"
# A port that Windows lists is the one tq80ctl knows by that number.
listed listed.out --port 7 -b 19200 -a 2 read temp 1
expect_out listed.out "CH1: 32.0 °C" "reading COM7 as Wine lists it"
win reg delete 'HKLM\Software\Wine\Ports' /f >/dev/null 2>&1 || true

# The installer and the .zip, made by cpack with NSIS; the installer in a
# fresh prefix of its own: a silent install, the installed program run (its
# version, and a read through a COM link), a silent uninstall, and nothing of
# ours left: no file, no PATH entry, no key.
(cd build/windows && cpack >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
installer=build/windows/tq80ctl-$version-win64.exe
zip=build/windows/tq80ctl-$version-win64.zip
for f in bin/tq80ctl.exe README.md LICENSE examples/firmware-ci.sh; do
  unzip -l "$zip" | grep -qF "tq80ctl-$version-win64/$f" || fail "the .zip has no $f"
done
(
  failures=0
  export WINEPREFIX=$tmp/wine-install
  # Wine would also put the Start menu's entries into this machine's desktop
  # menus, outside the prefix.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mountmgr.sys=d"
  win wineboot -i >/dev/null 2>&1
  "$wineserver" -w
  ours() {
    find "$WINEPREFIX/drive_c" -ipath '*tq80*' | sed "s|^$WINEPREFIX/||"
    grep -il 'tq80' "$WINEPREFIX"/*.reg | sed "s|^$WINEPREFIX/||"
  }
  [[ -z $(ours) ]] || fail "the fresh prefix holds something of ours already: $(ours)"
  win "$installer" /S || fail "the silent install exits $?"
  "$wineserver" -w
  installed="$WINEPREFIX/drive_c/Program Files/TQ80"
  for f in bin/tq80ctl.exe README.md LICENSE examples/firmware-ci.sh Uninstall.exe; do
    [[ -f $installed/$f ]] || fail "the installer put no $f into Program Files\\TQ80"
  done
  path=$(win reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ *//p')
  [[ ";$path;" == *';C:\Program Files\TQ80\bin;'* ]] ||
    fail "the installer did not add its folder to the user's PATH: '$path'"
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tq80ctl'
  win reg query "$key" /v UninstallString 2>/dev/null | grep -qF 'C:\Program Files\TQ80\Uninstall.exe' ||
    fail "no uninstaller registered under $key"
  want_version=$("$linux_ctl" --version)
  got_version=$(win 'C:\Program Files\TQ80\bin\tq80ctl.exe' --version | tr -d '\r') ||
    fail "the installed tq80ctl.exe --version exits $?"
  [[ $got_version == "$want_version" ]] ||
    fail "the installed tq80ctl.exe --version says '$got_version', not '$want_version'"
  # A COM link of this prefix to the simulator of COM5.
  ln -sf "$pty" "$WINEPREFIX/dosdevices/com5"
  got=$(win 'C:\Program Files\TQ80\bin\tq80ctl.exe' --port 5 --baud 19200 read temp 1 | tr -d '\r') ||
    fail "the installed tq80ctl.exe cannot read COM5"
  [[ $got == "CH1: 25.3 °C" ]] || fail "the installed tq80ctl.exe read '$got'"
  rm -f "$WINEPREFIX/dosdevices/com5"
  win 'C:\Program Files\TQ80\Uninstall.exe' /S || fail "the silent uninstall exits $?"
  # The uninstaller runs on from a copy of itself.
  "$wineserver" -w
  left=$(ours)
  [[ -z $left ]] || fail "the uninstaller left: $left"
  if win reg query 'HKCU\Environment' /v PATH 2>/dev/null | grep -qiF 'TQ80'; then
    fail "the uninstaller left the PATH entry"
  fi
  if win reg query "$key" >/dev/null 2>&1; then
    fail "the uninstaller left $key"
  fi
  echo "ok: the installer installs, runs and uninstalls silently; nothing of ours is left"
  "$wineserver" -k >/dev/null 2>&1 || true
  ((failures == 0))
) || failures=$((failures + 1))

if ((failures)); then
  echo "$failures check(s) of tq80ctl.exe under Wine failed" >&2
  exit 1
fi
echo "tq80ctl.exe under Wine: every check passed"
