#!/usr/bin/env bash
# Configures and builds one preset (default unless named), all of it or only
# the targets named: scripts/build.sh [PRESET [TARGET...]] [-- CMAKE_ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
targets=()
while (($#)) && [[ $1 != -- ]]; do
  targets+=("$1")
  shift
done
[[ ${1:-} == -- ]] && shift
cmake --preset "$preset" "$@" >/dev/null
if ((${#targets[@]})); then
  cmake --build --preset "$preset" --target "${targets[@]}"
else
  cmake --build --preset "$preset"
fi
