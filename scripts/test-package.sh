#!/usr/bin/env bash
# Builds the Debian package and tests what it installs, unpacked into a
# temporary folder (no root needed): the file list, lintian, the programs run
# from there against the packaged simulator, the chart module found from the
# relocated tq80ctl, the desktop entry and the man pages.
#   scripts/test-package.sh [PRESET]   (default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
build=build/$preset
bash scripts/install-deps.sh package
bash scripts/build.sh "$preset" >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
out=$build/package
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null
deb=$out/tq80_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "test-package: cpack made no $deb" >&2; exit 1; }

fail() {
  echo "test-package: $*" >&2
  exit 1
}

# Every file a user relies on is in the package.
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected=(
  usr/bin/tq80 usr/bin/tq80ctl usr/bin/tq80sim
  "usr/lib/$arch/tq80/libtq80ctl_plot.so" "usr/lib/$arch/tq80/libtq80ctl_ports.so"
  usr/share/applications/tq80.desktop
  usr/share/bash-completion/completions/tq80ctl
  usr/share/man/man1/tq80.1.gz usr/share/man/man1/tq80ctl.1.gz usr/share/man/man1/tq80sim.1.gz
  usr/share/doc/tq80/README.md usr/share/doc/tq80/LICENSE
  usr/share/doc/tq80/copyright usr/share/doc/tq80/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x$size/apps/tq80.png")
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
for f in "${expected[@]}"; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in fonts-noto-cjk libqt6serialport6 libqt6charts6 libqt6widgets6; do
  [[ $depends == *"$d"* ]] || fail "the package does not depend on $d: $depends"
done

lintian_rc=0
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || lintian_rc=$?
((lintian_rc == 0)) || fail "lintian reports errors or warnings:
$lintian_out"

tmp=$(mktemp -d)
sim=
cleanup() {
  [[ -n $sim ]] && kill "$sim" 2>/dev/null
  [[ -n ${plot:-} ]] && kill "$plot" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$tmp/root"
usr=$tmp/root/usr

for p in tq80 tq80ctl tq80sim; do
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/$p" --version) || fail "$p --version failed"
  [[ $got == "$p $version" ]] || fail "$p --version printed '$got', not '$p $version'"
done

line=$tmp/line
"$usr/bin/tq80sim" --link "$line" --temp 1=25.3 --temp 3=-5.5 --sensor-error 8 >/dev/null &
sim=$!
for _ in $(seq 50); do
  [[ -e $line ]] && break
  sleep 0.1
done
[[ -e $line ]] || fail "the packaged tq80sim made no line at $line"

temps=$("$usr/bin/tq80ctl" --device "$line" read temp all) || fail "tq80ctl read temp all failed"
for want in "CH1: 25.3 °C" "CH3: -5.5 °C" "CH8: sensor error"; do
  grep -qxF "$want" <<<"$temps" || fail "tq80ctl read temp all printed no '$want':
$temps"
done

# The chart stays open once the readings are in, until its window is closed:
# two rows and a live process with nothing on standard error show that the
# relocated tq80ctl found and started its module.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp "$usr/bin/tq80ctl" --device "$line" \
  watch --count 2 --interval 100 --plot >"$tmp/watch.out" 2>"$tmp/watch.err" &
plot=$!
for _ in $(seq 100); do
  (($(wc -l <"$tmp/watch.out") >= 2)) && break
  kill -0 "$plot" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$plot" 2>/dev/null || fail "watch --plot ended: $(cat "$tmp/watch.err")"
(($(wc -l <"$tmp/watch.out") == 2)) || fail "watch --plot gave no two rows: $(cat "$tmp/watch.out" "$tmp/watch.err")"
# The offscreen platform itself notes that it ignores size hints.
complaints=$(grep -v '^This plugin does not support propagateSizeHints()$' "$tmp/watch.err" || true)
[[ -z $complaints ]] || fail "watch --plot complained: $complaints"
kill "$plot"
wait "$plot" 2>/dev/null || true
plot=

desktop-file-validate "$usr/share/applications/tq80.desktop" || fail "the desktop entry is not valid"
for page in tq80 tq80ctl tq80sim; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$page.1.gz" 2>&1 >"$tmp/$page.txt") ||
    fail "man cannot show $page.1"
  [[ -z $warnings ]] || fail "man warns about $page.1: $warnings"
  grep -q "^NAME" "$tmp/$page.txt" || fail "$page.1 shows no NAME section"
done
bash -n "$usr/share/bash-completion/completions/tq80ctl" || fail "the bash completion does not parse"

# The plant service, once the build has it: its files, the config as a
# conffile, the unit as systemd reads it, its user and its man pages.
if [[ -x $build/tq80d/tq80d ]]; then
  for f in usr/bin/tq80d usr/lib/systemd/system/tq80d.service usr/lib/sysusers.d/tq80d.conf \
    etc/tq80/tq80d.yaml usr/share/man/man8/tq80d.8.gz usr/share/man/man5/tq80d.yaml.5.gz; do
    grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
  done
  conffiles=$(dpkg-deb -I "$deb" conffiles) || fail "the package has no conffiles"
  grep -qxF /etc/tq80/tq80d.yaml <<<"$conffiles" || fail "/etc/tq80/tq80d.yaml is no conffile"
  # systemd-analyze looks for the programs and man pages that the unit names
  # on this system: here they are the package's, unpacked.
  unit=$tmp/tq80d.service
  sed "s|/usr/bin/tq80d|$usr/bin/tq80d|g" "$usr/lib/systemd/system/tq80d.service" >"$unit"
  verify=$(MANPATH=$usr/share/man systemd-analyze verify "$unit" 2>&1) ||
    fail "systemd-analyze verify refuses tq80d.service: $verify"
  [[ -z $verify ]] || fail "systemd-analyze verify warns about tq80d.service: $verify"
  grep -qxF 'u tq80d - "TQ80 plant service" /nonexistent' "$tmp/root/usr/lib/sysusers.d/tq80d.conf" &&
    grep -qxF 'm tq80d dialout' "$tmp/root/usr/lib/sysusers.d/tq80d.conf" ||
    fail "tq80d.conf does not make the user tq80d in dialout"
  for page in man8/tq80d.8 man5/tq80d.yaml.5; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/$page.gz" 2>&1 >"$tmp/page.txt") ||
      fail "man cannot show $page"
    [[ -z $warnings ]] || fail "man warns about $page: $warnings"
    grep -q "^NAME" "$tmp/page.txt" || fail "$page shows no NAME section"
  done
else
  echo "test-package: this build has no tq80d; its files are not checked"
fi

echo "test-package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB, $(wc -l <<<"$contents") entries) installs and runs."
