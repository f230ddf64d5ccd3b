#!/usr/bin/env bash
# The fault soak in real time: the real window against tq80sim on
# pseudo-terminals, the simulators faulting their replies, for SECONDS
# (default 300): scripts/soak.sh [SECONDS] [soak_realtime options]
#
# Fails on a crash, a hang, a reply shown wrong, a message box, or resident
# memory growing by more than the bound (8 MiB unless --max-growth-kib says
# otherwise) or the heap in use by more than 2 MiB (--max-heap-growth-kib).
# The virtual-time soak runs with every ctest run instead.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
bash scripts/install-deps.sh run test
cmake --preset default >/dev/null
cmake --build --preset default --target soak_realtime tq80sim
export QT_QPA_PLATFORM=offscreen
# A hang of the whole program ends it too.
timeout --kill-after=10 $((seconds + 120)) \
  build/default/tests/soak/soak_realtime --seconds "$seconds" "$@"
