#!/usr/bin/env bash
# Installs the Debian 12 packages that the named groups need, only those
# missing: scripts/install-deps.sh [GROUP...] (default: run).
#   run      build and run the window, tq80ctl and the simulator
#   test     build and run the tests and benchmarks (with run)
#   fuzz     build the fuzzers with clang (with run)
#   package  build and check the Debian package (with run)
#   windows  cross-build for Windows and test under Wine
# scripts/install-deps.sh --list GROUP... prints the packages and installs nothing.
set -euo pipefail

group_run=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-serialport-dev qt6-charts-dev
  # Qt6Charts' CMake files need Qt6OpenGL's, which qt6-base-dev only recommends.
  libqt6opengl6-dev libgl-dev
  # The English window: lrelease and Qt's CMake functions for translations.
  qt6-tools-dev qt6-l10n-tools
  fonts-noto-cjk xvfb xauth
  # tq80ctl's JSON and its command line: nlohmann/json and CLI11, header only.
  nlohmann-json3-dev libcli11-dev
  # tq80d's YAML config.
  libyaml-cpp-dev
  # tq80d's metrics: prometheus-cpp's core (its data model of metric families).
  prometheus-cpp-dev
  # tq80d's MQTT publisher: libmosquitto.
  libmosquitto-dev
)
group_test=(libgtest-dev libgmock-dev libbenchmark-dev mbpoll
  # The peer tests' Modbus server: pymodbus, on pyserial and its asyncio part.
  python3-pymodbus python3-serial python3-serial-asyncio
  # The test of the program's start watches its windows on Xvfb: xdotool, and
  # xprop for a window's type.
  xdotool x11-utils
  # The plant service's peers and engines: collectd's modbus plugin, Prometheus
  # (and its promtool, the checker of tq80d's /metrics) and Chromium headless
  # for the status page. collectd-core only suggests the libraries of its
  # modbus and write_prometheus plugins.
  collectd-core libmodbus5 libprotobuf-c1 libmicrohttpd12 prometheus chromium
  # The MQTT tests start their own broker, subscribe with its clients and
  # make their TLS certificates with openssl.
  mosquitto mosquitto-clients openssl)
# llvm-14: llvm-symbolizer names the lines of a fuzzer's finding, and CMake
# takes clang's own llvm-ar when it is there.
group_fuzz=(clang-14 libclang-rt-14-dev llvm-14)
# systemd: systemd-analyze verify, on the service's unit.
group_package=(dpkg-dev lintian desktop-file-utils man-db systemd)
# The cross build needs no Qt, only its own compiler, Wine to run its tests,
# the GoogleTest sources to build for it, and the headers of nlohmann/json and
# CLI11, which serve every target.
group_windows=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest nlohmann-json3-dev
  libcli11-dev
  # The installer and .zip (cpack, NSIS's makensis), and the pymodbus server
  # that tq80ctl.exe reaches over --tcp beside the Linux build.
  nsis python3-pymodbus python3-serial python3-serial-asyncio)

# Every group but windows builds on run.
groups=()
for g in "$@"; do
  [[ $g == --list ]] && continue
  declare -p "group_$g" >/dev/null 2>&1 || { echo "install-deps: there is no group '$g'" >&2; exit 2; }
  [[ $g == windows || $g == run ]] || groups+=(run)
  groups+=("$g")
done

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
((${#groups[@]})) || groups=(run)
packages=()
for g in "${groups[@]}"; do
  declare -n members="group_$g"
  for p in "${members[@]}"; do
    [[ " ${packages[*]} " == *" $p "* ]] || packages+=("$p")
  done
done
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
