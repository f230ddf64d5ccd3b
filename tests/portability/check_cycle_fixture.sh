#!/usr/bin/env bash
# Two headers that include each other: the cycle check must fail and name them.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/ctl"
printf '#include "ctl/b.h"\n' >"$tree/ctl/a.h"
printf '#include "ctl/a.h"\n' >"$tree/ctl/b.h"
printf '#include "ctl/a.h"\n' >"$tree/ctl/c.h"
if python3 "$check" "$tree" ctl 2>"$tree/err.txt"; then
  echo "the cycle of a.h and b.h was not found" >&2
  exit 1
fi
grep -qF 'include cycle: ctl/a.h -> ctl/b.h -> ctl/a.h' "$tree/err.txt" || {
  echo "the cycle was not named: $(cat "$tree/err.txt")" >&2
  exit 1
}
