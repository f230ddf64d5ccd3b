#!/usr/bin/env bash
# Checks that scripts/install-deps.sh names every Debian package that a
# configured build takes files from, so that its commands work on a fresh
# machine and not only on one where the package came by hand:
#   scripts/check-deps.sh [BUILD_DIR [GROUP...]]   (default: build/default run test)
#
# What the build takes from the system: every package and program that CMake
# found (the *_DIR and FILEPATH entries of CMakeCache.txt) and, once the tree
# has been built, every header the compiler read (ninja's dependency log). The
# owner of each file (dpkg -S) must be a package of the groups, or something
# that one of them depends on (recommends do not count: the install script
# does not install them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
shift || true
(($#)) || set -- run test
cache=$build/CMakeCache.txt
if [[ ! -f $cache ]]; then
  echo "check-deps: $build is not configured; nothing to check." >&2
  exit 0
fi
top=$(pwd -P)
build_abs=$(cd "$build" && pwd -P)

# file<TAB>why, one line each.
found=$(mktemp)
trap 'rm -f "$found"' EXIT
{
  while IFS= read -r line; do
    var=${line%%:*}
    dir=${line#*=}
    [[ -d $dir ]] || continue
    config=$(find "$dir" -maxdepth 1 \( -name '*Config.cmake' -o -name '*-config.cmake' \) | sort | head -n 1)
    if [[ -n $config ]]; then printf '%s\t%s\n' "$config" "found as $var"; fi
  done < <(grep -E '^[A-Za-z0-9_]+_DIR:PATH=/' "$cache")
  # Compilers, tools and libraries on the command lines of the build and of the tests.
  { ninja -C "$build" -t commands 2>/dev/null; find "$build" -name CTestTestfile.cmake -exec cat {} +; } |
    grep -oE '/[^][ "'"'"';:=,()\\]+' | sort -u | while IFS= read -r f; do
      if [[ -f $f ]]; then printf '%s\t%s\n' "$f" "used by the build or the tests"; fi
    done
  if [[ -f $build/.ninja_deps ]]; then
    ninja -C "$build" -t deps 2>/dev/null | sed -n 's/^ \{4\}\(\/.*\)$/\1\tincluded by the build/p' | sort -u
  fi
} | sort -u -t$'\t' -k1,1 | while IFS=$'\t' read -r f why; do
  case $f in "$top"/* | "$build_abs"/*) continue ;; esac
  printf '%s\t%s\t%s\n' "$(readlink -f "$f")" "$f" "$why"
done >"$found"

allowed=$(bash scripts/install-deps.sh --list "$@")
# Everything the named packages pull in, virtual names included, and what
# every Debian system has (the Essential packages).
closure=$( {
  apt-cache depends --recurse --important $allowed 2>/dev/null |
    sed -n 's/^<\{0,1\}\([^ <>]*\)>\{0,1\}$/\1/p' | sed 's/:.*//'
  dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }'
} | sort -u)

# Owners of every file in one call: "pkg1, pkg2:amd64: /path". A file is
# looked up by its real path first (alternatives and library links), then as
# named, then under / for what dpkg still records there on a merged /usr
# (/bin/gzip is /usr/bin/gzip).
owners=$( { cut -f1 "$found"; cut -f2 "$found"; cut -f1 "$found" | sed -n 's|^/usr\(/.*\)|\1|p'; } |
  sort -u | xargs -r dpkg -S 2>/dev/null || true)
declare -A owner_of=()
while IFS= read -r line; do
  path=${line##*: }
  owner_of[$path]=${line%: *}
done <<<"$owners"

declare -A missing_why=()
unowned=()
while IFS=$'\t' read -r real file why; do
  list=${owner_of[$real]:-${owner_of[$file]:-${owner_of[${real#/usr}]:-}}}
  if [[ -z $list ]]; then
    unowned+=("$file ($why)")
    continue
  fi
  ok=0
  first=
  for n in ${list//,/ }; do
    n=${n%%:*}
    first=${first:-$n}
    grep -qxF "$n" <<<"$closure" && ok=1 && break
  done
  ((ok)) || [[ -n ${missing_why[$first]:-} ]] || missing_why[$first]="$file ($why)"
done <"$found"

status=0
if ((${#missing_why[@]})); then
  echo "check-deps: scripts/install-deps.sh ($*) leaves out packages that the build in $build uses:" >&2
  for n in $(printf '%s\n' "${!missing_why[@]}" | sort); do
    echo "  $n, which owns ${missing_why[$n]}" >&2
  done
  status=1
fi
if ((${#unowned[@]})); then
  echo "check-deps: the build in $build uses files that no Debian package owns (a fresh machine will not have them):" >&2
  printf '  %s\n' "${unowned[@]}" >&2
  status=1
fi
((status)) || echo "check-deps: every package that $build uses is installed by scripts/install-deps.sh $*."
exit "$status"
