#!/usr/bin/env bash
# The program without a display: it says so in the user's language, tells how
# to get one, and ends with status 1; --version needs no display at all.
#   check_no_display.sh TQ80
set -uo pipefail
tq80=$1
status=0

run() {  # run EXPECTED_FIRST_LINE VAR=VALUE...
  local want=$1
  shift
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES -u LANG \
    -u TQ80_LANG "$@" "$tq80" 2>&1 >/dev/null)
  rc=$?
  if [[ $rc != 1 || ${out%%$'\n'*} != "$want" || $out != *"xvfb-run -a tq80"* ]]; then
    echo "with $*: status $rc, said:"
    echo "$out"
    status=1
  fi
}

english="No display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)."
chinese="没有可用的显示 (DISPLAY 与 WAYLAND_DISPLAY 均未设置)。"
run "$english" LANG=en_GB.UTF-8
run "$english" LANG=zh_CN.UTF-8 TQ80_LANG=en
run "$chinese" LANG=zh_CN.UTF-8
run "$chinese" LANG=de_DE.UTF-8
run "$chinese" LANG=en_US.UTF-8 TQ80_LANG=zh

version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tq80" --version)
if [[ $version != "tq80 "[0-9]*.[0-9]*.[0-9]* ]]; then
  echo "--version said: $version"
  status=1
fi
exit $status
