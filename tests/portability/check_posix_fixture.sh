#!/usr/bin/env bash
# scripts/check-posix.sh on a small tree: it passes while only the platform
# files include POSIX headers, and fails, naming file and header, on one that
# is not theirs: check_posix_fixture.sh CHECK_SCRIPT
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{ui,ctl,serial/qt,build/default}
printf '#include <QWidget>\n#include <string>\n' >"$tree/ui/Window.cpp"
printf '#include <cstdio>\n' >"$tree/ctl/Run.cpp"
printf '#include <QSerialPort>\n#include <poll.h>\n' >"$tree/serial/qt/QtSerialLibrary.cpp"
# A build folder is no source.
printf '#include <unistd.h>\n' >"$tree/build/default/moc_x.cpp"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

bash "$check" "$tree" >"$tree/check.out" 2>&1 || fail "a clean tree fails: $(cat "$tree/check.out")"
grep -qF '  serial/qt: QSerialPort poll.h' "$tree/check.out" ||
  fail "no list of serial/qt's headers: $(cat "$tree/check.out")"

printf '#include <unistd.h>\n' >>"$tree/ui/Window.cpp"
printf '  #  include <sys/stat.h> // for stat\n' >>"$tree/ctl/Run.cpp"
if bash "$check" "$tree" >"$tree/check.out" 2>&1; then
  fail "POSIX headers in ui/ and ctl/ pass"
fi
grep -qF 'ui/Window.cpp includes <unistd.h>' "$tree/check.out" ||
  fail "ui/Window.cpp not named: $(cat "$tree/check.out")"
grep -qF 'ctl/Run.cpp includes <sys/stat.h>' "$tree/check.out" ||
  fail "ctl/Run.cpp not named: $(cat "$tree/check.out")"
if grep -qE 'QtSerialLibrary.cpp includes|moc_x.cpp includes' "$tree/check.out"; then
  fail "a platform file or a build file is blamed: $(cat "$tree/check.out")"
fi
exit "$((failures > 0))"
