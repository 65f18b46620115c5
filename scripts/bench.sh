#!/usr/bin/env bash
# Builds the automation build of the program with its benchmark and runs the benchmark
# on a private display: command round trips, start-up against a bare WebKitGTK page,
# memory at idle and the CPU of the window polls. Prints a table and writes it to
# build/bench-results.txt. Takes about three minutes; best run on an otherwise idle
# machine. Extra arguments go to the benchmark (--runs N, --calls N, --cpu-seconds N).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${NIMB_BENCH_BUILD:-build-e2e}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=ON >/dev/null
cmake --build "$build" --target quorvel-nimb nimb-bare-page nimb-bench
mkdir -p build
exec bash scripts/with-display.sh "$build/nimb-bench" --out build/bench-results.txt "$@"
