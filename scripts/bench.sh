#!/usr/bin/env bash
# Builds the automation build of the program with its benchmark and runs the benchmark
# on a private display: command round trips, start-up against a bare WebKitGTK page,
# memory at idle and the CPU of the window polls, the claimed pet playing its strip against
# a bare page playing the same strip, and launch to the strip's first paint. Prints a table
# and writes it to build/bench-results.txt, its figures to build/bench-results.json. Takes
# about six minutes; best run on an otherwise idle machine. Extra arguments go to the
# benchmark (--runs N, --calls N, --cpu-seconds N, --soak-minutes N for the memory soak,
# which is off unless asked for; --program PATH to measure another build of the program).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${NIMB_BENCH_BUILD:-build-e2e}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=ON >/dev/null
cmake --build "$build" --target quorvel-nimb nimb-bare-page nimb-screen-tool nimb-bench
mkdir -p build
exec bash scripts/with-display.sh "$build/nimb-bench" --out build/bench-results.txt --json build/bench-results.json "$@"
