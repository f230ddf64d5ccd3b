#!/usr/bin/env bash
# The code stays portable: a POSIX or Linux system header only in the files
# that are there for one platform. Lists the system headers that each folder
# includes, then fails on a POSIX header in any other file:
#   scripts/check-posix.sh [ROOT]   (default: this project)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The files that may reach POSIX, and why they may.
allowed=(
  # The serial layer's Qt files (their POSIX parts only where Q_OS_UNIX): the
  # library, the port numbering, and the pseudo-terminal detection and line
  # read-back beside them.
  'serial/qt/*'
  # tq80ctl's serial library on termios2 (Linux), which starts without Qt.
  'serial/posix/*'
  # tq80ctl's signals, dlopen and /proc, the Linux advice on access to a
  # device, and the gateway's socket; Windows has win32/ beside them.
  'ctl/posix/*'
  # The plant's poll on the system's serial ports and sockets (Linux only;
  # the rest of poller/ builds everywhere), and its test on real lines.
  'poller/SystemLines.*'
  tests/poller/test_PollerOnLine.cpp
  # tq80d is a Linux service, built on Linux only: its signals, its HTTP
  # server's sockets, the resolver its config asks about gateways; and its
  # tests, which run it and its engines.
  'tq80d/*'
  'tq80d/*/*'
  'tests/daemon/*'
  # The simulator serves a Linux pseudo-terminal; it is built on Linux only:
  # the line and its link, the server on it, the signals and the frame log.
  sim/tq80sim.cpp
  'sim/PtyLine*'
  'sim/PtyAlias.*'
  'sim/PtyServer.*'
  'sim/Simulator.*'
  'sim/FrameLog.*'
  # ... and its gateway on TCP, with what both servers share.
  'sim/GatewayServer.*'
  sim/GatewaySockets.cpp
  sim/SimIo.h
  # Tests and benchmarks that start processes or open pseudo-terminals: Linux
  # only, labelled process.
  'testkit/SimProcess.*'
  'testkit/Process.*'
  'testkit/Pty.*'
  testkit/MasterRate.cpp
  tests/ctl/test_ProgramOnPty.cpp
  tests/ctl/test_ProgramOverTcp.cpp
  tests/ctl/test_ProgramProfileInput.cpp
  # The program's own waiter, on a pipe.
  tests/ctl/test_Waiter.cpp
  'tests/serial_qt/*'
  tests/sim/test_Tq80sim.cpp
  tests/soak/SoakMix.h
  bench/detect/bench_detect.cpp
  bench/window/bench_window.cpp
  # tq80d is a Linux service, built on Linux only: its HTTP server on
  # sockets and poll(), and the test and benchmark that talk to it over
  # loopback.
  'tq80d/http/HttpServer.*'
  tests/daemon/test_HttpServer.cpp
  bench/http/bench_http.cpp
  # tq80d's broker client (a Linux service: its thread waits on the socket
  # and an eventfd, and the password file's mode is checked), and its tests
  # on a broker of their own.
  'tq80d/mqtt/*'
  tests/daemon/MqttBroker.h
  tests/daemon/test_MqttBroker.cpp
)

# POSIX and Linux headers; the C and C++ standard ones, Qt's and Windows' are
# not among them.
posix='^(sys|asm|asm-generic|linux|bits|netinet|arpa|net)/|^(unistd|fcntl|poll|termios|termio|pty|utmp|dlfcn|pthread|spawn|grp|pwd|dirent|glob|fnmatch|libgen|netdb|syslog|sched|semaphore|strings|regex|wordexp|aio|mqueue|err|getopt|execinfo|ucontext|elf|link)\.h$'

is_allowed() {
  local pattern
  for pattern in "${allowed[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}

# file<TAB>header for every #include <...> of the sources.
includes=$(find . \( -name 'build*' -o -name '.git' \) -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print |
  sed 's|^\./||' | sort | while IFS= read -r file; do
    sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*|\1|p' "$file" |
      sort -u | sed "s|^|$file\t|"
  done)

echo "System headers by folder:"
cut -f1 <<<"$includes" | xargs -r -n1 dirname | sort -u | while IFS= read -r dir; do
  headers=$(awk -F'\t' -v d="$dir" '{ f = $1; sub("/[^/]*$", "", f); if (f == d) print $2 }' \
    <<<"$includes" | sort -u | tr '\n' ' ')
  printf '  %s: %s\n' "$dir" "$headers"
done

status=0
while IFS=$'\t' read -r file header; do
  [[ -n $file ]] || continue
  if grep -qE "$posix" <<<"$header" && ! is_allowed "$file"; then
    echo "check-posix: $file includes <$header>, a POSIX header, outside the platform files;" \
      "put the call behind a file of ctl/posix/ (with its win32/ twin) or the serial layer" >&2
    status=1
  fi
done <<<"$includes"
if ((status == 0)); then
  echo "check-posix: POSIX headers only in the platform files"
fi
exit "$status"
