#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, libc++, address and undefined-behaviour
# sanitizers) in build-fuzz/ and runs each one for N seconds (default 30), up to
# nproc at a time, from the seed corpus in fuzz/corpus. Fails on any crash, leak,
# time-out or sanitizer report; the failing input is kept in build-fuzz/artifacts/.
#   scripts/fuzz.sh [--seconds N] [--jobs N] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=build-fuzz
CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
  cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" -j "$(( jobs < 4 ? jobs : 4 ))"

if [ ${#targets[@]} -eq 0 ]; then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# One target: its grown corpus stays in the build folder between runs; its own TMPDIR
# is emptied afterwards. Prints "<target> <executions> <exit status>".
run_one() {
  local target=$1 work="$build/runs/$1"
  rm -rf "$work/tmp" && mkdir -p "$work/corpus" "$work/tmp" "$build/artifacts/$target"
  local status=0
  TMPDIR="$PWD/$work/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target/" "$work/corpus" "fuzz/corpus/$target" >"$work/log" 2>&1 || status=$?
  rm -rf "$work/tmp"
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  echo "$target ${execs:-0} $status"
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
running=0
for target in "${targets[@]}"; do
  [ -x "$build/${target}_fuzz" ] || { echo "no fuzz target $target" >&2; exit 2; }
  run_one "$target" >>"$results" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-20s %14s  %s\n' target executions result
while read -r target execs status; do
  if [ "$status" = 0 ] && ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' \
      "$build/runs/$target/log"; then
    printf '%-20s %14s  ok\n' "$target" "$execs"
  else
    printf '%-20s %14s  FAILED (see %s)\n' "$target" "$execs" "$build/runs/$target/log"
    failed=1
  fi
done < <(sort "$results")
exit $failed
