#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests (also under the address and
# undefined-behaviour sanitizers), the page's unit and browser tests, and the
# real-window tests of the program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# The program and its tests; automation lets WebKitWebDriver drive the real window.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=ON >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMB_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

status=0
echo "== C++ tests"
bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== C++ tests with sanitizers"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE program || status=1
echo "== page unit tests"
(cd frontend && npm test --silent) || status=1
echo "== page browser tests"
(cd frontend && npm run --silent e2e) || status=1
exit $status
