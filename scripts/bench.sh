#!/usr/bin/env bash
# Builds the release build of the program with the benchmarks (build/) and the automation
# build (build-e2e/), and runs the benchmark on a private display. Start-up against a bare
# WebKitGTK page, memory and CPU at idle beside bare pages with an empty timer and with
# polls, the claimed pet playing its strip against a bare page playing the same strip, and
# launch to the strip's first paint are taken of the release build, as users run it; the
# command round trips, the CPU of the window polls and the walking pet beside a bare page
# moving its own window drive the automation build. Prints a table and writes it to
# build/bench-results.txt, its figures to build/bench-results.json. Takes about ten
# minutes; best run on an otherwise idle machine. Extra arguments go to the benchmark
# (--runs N, --calls N, --cpu-seconds N, --walk-turns N, --soak-minutes N for the memory
# soak, which is off unless asked for; --before-program PATH to measure an earlier release
# build at idle beside this one in the same run, --before-driven-program PATH an earlier
# automation build walking beside this one; --walking-only for the walking figures alone;
# --start-only for the start and first-paint figures alone, which build no automation build;
# --program PATH and --driven-program PATH to measure other builds of the program;
# --page-bundle DIR for another build of the page in the start figure's row of the bare page
# showing the program's page).
# JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
release=${NIMB_BENCH_BUILD:-build}
driven=${NIMB_BENCH_DRIVEN_BUILD:-build-e2e}
jobs=${JOBS:-$(nproc)}
start_only=false
for a in "$@"; do [ "$a" = --start-only ] && start_only=true; done
cmake -S . -B "$release" -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=OFF >/dev/null
cmake --build "$release" -j "$jobs" --target quorvel-nimb nimb-bare-page nimb-screen-tool nimb-bench
driven_args=()
if ! $start_only; then
  cmake -S . -B "$driven" -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=ON >/dev/null
  cmake --build "$driven" -j "$jobs" --target quorvel-nimb
  driven_args=(--driven-program "$(realpath "$driven/quorvel-nimb")")
fi
mkdir -p build
exec bash scripts/with-display.sh "$release/nimb-bench" "${driven_args[@]}" \
  --out build/bench-results.txt --json build/bench-results.json "$@"
