#!/usr/bin/env bash
# Builds every fuzz target as a libFuzzer binary (clang-16, with the address
# and undefined-behaviour checks) in build/fuzz, and runs each one for
# SECONDS (default 60) from a seed corpus of small valid files. Prints a table
# of targets, executions and findings; exits non-zero when anything was found.
#
#   scripts/fuzz.sh [SECONDS]
#
# Environment:
#   FUZZ_JOBS     targets run at the same time (default 2)
#   FUZZ_NICE     nice level of the runs (default 15)
#   FUZZ_TARGETS  space-separated target names to run (default: all)
#   BUILD_JOBS    parallel compile jobs (default 3)
# Findings (crash, leak, timeout and out-of-memory inputs) are kept under
# build/fuzz/findings/TARGET/, the grown corpora under build/fuzz/corpus/;
# "slow" counts inputs that once took over 10 s (see the table's note).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
FUZZ_JOBS=${FUZZ_JOBS:-2}
FUZZ_NICE=${FUZZ_NICE:-15}
BUILD_JOBS=${BUILD_JOBS:-3}
BUILD=build/fuzz

if ! command -v clang++-16 >/dev/null 2>&1; then
  echo "fuzz: clang++-16 is missing (run scripts/setup.sh)" >&2
  exit 2
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_LIBFUZZER=ON \
  -DTESSEL_BUILD_BENCH=OFF >/dev/null
nice -n "$FUZZ_NICE" cmake --build "$BUILD" -j"$BUILD_JOBS" --target fuzz_all

# Seeds generated from the fixture writers (the rest live in the source tree).
"$BUILD/tests/fuzz/fuzz_seeds" "$BUILD/fuzz_seeds"
"$BUILD/tests/fonts/fonts_fuzz_seeds" "$BUILD/tests/fonts/font_fuzz_seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mapfile -t LINES < "$BUILD/fuzz_targets.txt"
selected=()
for line in "${LINES[@]}"; do
  [ -n "$line" ] || continue
  name=${line%%|*}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  selected+=("$line")
done
if [ "${#selected[@]}" -eq 0 ]; then
  echo "fuzz: no target selected" >&2
  exit 2
fi

run_one() {
  local line=$1 name bin seeds rest
  name=${line%%|*}
  rest=${line#*|}
  bin=${rest%%|*}
  seeds=${rest#*|}
  local corpus="$BUILD/corpus/$name" findings="$BUILD/findings/$name" log="$BUILD/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$BUILD/logs"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # The target's own exit status only says whether it found something; the
  # table counts the kept inputs instead.
  nice -n "$FUZZ_NICE" "$bin" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1 || true
}

echo "fuzz: ${#selected[@]} targets, ${SECONDS_PER_TARGET} s each, $FUZZ_JOBS at a time"
running=0
for line in "${selected[@]}"; do
  run_one "$line" &
  running=$((running + 1))
  if [ "$running" -ge "$FUZZ_JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
printf '%-22s %12s %8s %9s %5s  %s\n' target executions exec/s findings slow log
for line in "${selected[@]}"; do
  name=${line%%|*}
  log="$BUILD/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  found=$(find "$BUILD/findings/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) 2>/dev/null | wc -l)
  # Inputs that once took over 10 s: kept for a look, but on a busy machine
  # they are mostly scheduling stalls, so they do not fail the run.
  slow=$(find "$BUILD/findings/$name" -type f -name 'slow-unit-*' 2>/dev/null | wc -l)
  # A run that died before its final statistics counts as a finding too.
  if [ -z "$execs" ]; then
    execs="?"
    [ "$found" -gt 0 ] || found=1
  fi
  [ "$found" -eq 0 ] || status=1
  printf '%-22s %12s %8s %9s %5s  %s\n' "$name" "$execs" "${rate:-?}" "$found" "$slow" "$log"
done
exit $status
