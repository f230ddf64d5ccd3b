#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang 14 and runs each for SECONDS
# (default 60), all at once: scripts/fuzz.sh [SECONDS]
#
# Fails on any crash, hang (an input running over 10 s), leak, memory blow-up
# or sanitizer report. The input that found it is copied to
# fuzz/regressions/<harness>/, where the ordinary test test_fuzz_replay
# replays it in every build once it is committed. New corpus entries stay in
# build/fuzz/corpus (the seeds in fuzz/corpus are only read).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
harnesses=(codec_text reply_decoder receive_tick gateway_link
  ctl_command_line sim_command_line profile_reader daemon_config http_request)
build=build/fuzz

bash scripts/install-deps.sh fuzz
bash scripts/build.sh fuzz "${harnesses[@]/#/fuzz_}"

# The window of the decoder harness never shows.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}

pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus/$h" "$build/artifacts/$h"
  rm -f "$build/artifacts/$h"/*
  "$build/fuzz/fuzz_$h" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$h/" \
    "$build/corpus/$h" "fuzz/corpus/$h" >"$build/$h.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$h.log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$h.log" | tail -n 1)
  corpus=$(find "$build/corpus/$h" -type f | wc -l)
  found=$(find "$build/artifacts/$h" -type f | wc -l)
  printf '%-14s %10s executions  %7s exec/s  corpus %5s  exit %d  findings %d\n' \
    "$h" "${runs:-?}" "${speed:-?}" "$corpus" "$rc" "$found"
  if ((rc != 0 || found > 0)); then
    status=1
    mkdir -p "fuzz/regressions/$h"
    for f in "$build/artifacts/$h"/*; do
      [[ -e $f ]] || continue
      cp "$f" "fuzz/regressions/$h/"
      echo "  kept fuzz/regressions/$h/$(basename "$f")"
    done
    echo "--- end of $build/$h.log ---"
    tail -n 60 "$build/$h.log"
  fi
done
exit "$status"
