#!/usr/bin/env bash
# The real program's start, watched from outside on an X server of its own:
# tq80, wired to tq80sim, first shows the splash alone and gives it the input
# focus; the main window follows 1.5 s later (the splash's tick 15) while the
# splash is still up; the splash goes at 2 s (tick 20) and the main window
# stays, without any message box (a port is there).
#   check_entry_path.sh TQ80 TQ80SIM
set -uo pipefail
tq80=$1
tq80sim=$2
main_title="TQ80 热电偶型 调试软件 www.example.com"

dir=$(mktemp -d)
xvfb_pid='' sim_pid='' app_pid=''
cleanup() {
  local pid
  for pid in $app_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "$*"
  exit 1
}
now_ms() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((t / 1000))
}
# Waits up to 5 s for FILE to have a first line.
first_line() {
  local i line
  for ((i = 0; i < 500; ++i)); do
    if [[ -s $1 ]] && read -r line <"$1" && [[ -n $line ]]; then
      echo "$line"
      return 0
    fi
    sleep 0.01
  done
  return 1
}

for tool in Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing: bash scripts/install-deps.sh test"
done

# Other X servers may run beside this one, some starting or ending at the same
# moment. A server given its display number ends at once when that display
# is taken, and leaves the other serving; one left to pick a display itself
# (-displayfd alone) was once seen handing out a display nobody could reach.
# So: a number of our own, and another when that one is taken.
start_xvfb() {
  local attempt i n
  for ((attempt = 0; attempt < 20; ++attempt)); do
    n=$((200 + RANDOM % 700))
    : >"$dir/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" \
      2>"$dir/xvfb.log" &
    xvfb_pid=$!
    for ((i = 0; i < 500; ++i)); do
      if [[ -s $dir/display ]]; then
        display=$n
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.01
    done
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=''
  done
  return 1
}
start_xvfb || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"
export DISPLAY=:$display

"$tq80sim" --link "$dir/line" >"$dir/sim.out" 2>&1 &
sim_pid=$!
first_line "$dir/sim.out" >/dev/null || fail "tq80sim did not start: $(cat "$dir/sim.out")"

mkdir -m 700 "$dir/runtime"
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY TQ80_LANG=zh TQ80_PORTS="$dir/line" HOME="$dir" \
  XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" "$tq80" >"$dir/tq80.log" 2>&1 &
app_pid=$!
start=$(now_ms)

# Every visible top-level window of the program, as it comes and goes.
declare -A kind=()
splash='' splash_at='' focused='' main_at='' splash_gone_at='' other=''
splash_up_when_main=0
while :; do
  t=$(($(now_ms) - start))
  ((t < 6000)) || break
  kill -0 "$app_pid" 2>/dev/null || fail "tq80 ended at $t ms: $(cat "$dir/tq80.log")"
  visible=$(xdotool search --onlyvisible --class tq80 2>/dev/null)
  for id in $visible; do
    [[ -n ${kind[$id]:-} ]] && continue
    if [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$main_title" ]]; then
      kind[$id]=main
    elif xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_SPLASH'; then
      kind[$id]=splash
    else
      kind[$id]=other
      other+="\"$(xdotool getwindowname "$id" 2>/dev/null)\" at $t ms; "
    fi
  done
  splash_up=0 main_up=0
  for id in $visible; do
    case ${kind[$id]} in
    splash)
      splash_up=1
      if [[ -z $splash ]]; then
        splash=$id splash_at=$t
        [[ -n $main_at ]] && fail "the main window came first, the splash at $t ms"
        geometry=$(xdotool getwindowgeometry "$id")
        [[ $geometry == *"Geometry: 801x712"* ]] || fail "the splash is not 801x712: $geometry"
      fi
      ;;
    main) main_up=1 ;;
    esac
  done
  if ((main_up)) && [[ -z $main_at ]]; then
    main_at=$t splash_up_when_main=$splash_up
  fi
  if [[ -n $splash && -z $main_at && -z $focused && $(xdotool getwindowfocus 2>/dev/null) == "$splash" ]]; then
    focused=$t
  fi
  if [[ -n $splash_at && -z $splash_gone_at ]] && ((!splash_up)); then
    splash_gone_at=$t
  fi
  # A while after the splash went, to see that the main window stays.
  [[ -n $splash_gone_at ]] && ((t > splash_gone_at + 500)) && break
  sleep 0.005
done

echo "splash seen at ${splash_at:-never} ms, focused at ${focused:-never}," \
  "main window at ${main_at:-never}, splash gone at ${splash_gone_at:-never}"
[[ -n $splash_at ]] || fail "no splash window"
[[ -n $focused ]] || fail "the splash never had the input focus before the main window"
[[ -z $other ]] || fail "other windows: $other"
[[ -n $main_at ]] || fail "no main window within 6 s"
((splash_up_when_main)) || fail "the splash was gone when the main window came"
((main_up)) || fail "the main window did not stay"
# The count begins when the splash is shown, after the program started and
# shortly before the splash is first seen (at most a poll or a busy server
# later); the main window is built at tick 15 before it is shown. So the main
# window comes no sooner than 1.5 s after the start, and about 1.5 s after the
# splash was seen.
shown=$((main_at - splash_at))
((main_at >= 1450 && shown >= 1400 && shown <= 2300)) ||
  fail "main window $shown ms after the splash ($main_at ms after the start), not at 1500"
[[ -n $splash_gone_at ]] || fail "the splash never closed"
gone=$((splash_gone_at - splash_at))
((splash_gone_at >= 1950 && gone >= 1900 && gone <= 2900)) ||
  fail "the splash closed $gone ms after it came ($splash_gone_at ms after the start), not at 2000"
exit 0
