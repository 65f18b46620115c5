#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests (also under the address and
# undefined-behaviour sanitizers), the page's unit and browser tests, and the
# real-window tests of the program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# The program and its tests.
cmake -S . -B build -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=OFF >/dev/null
cmake --build build -j "$jobs"
# The same program with automation on, so WebKitWebDriver can drive its real window.
cmake -S . -B build-e2e -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_AUTOMATION=ON >/dev/null
cmake --build build-e2e -j "$jobs" --target quorvel-nimb program_test
# The C++ tests again with the address and undefined-behaviour sanitizers, automation
# on so that the real program's tests run against this build too (its GTK backend
# under the sanitizers) without a tree of their own.
cmake -S . -B build-asan -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=Debug -DNIMB_SANITIZE=ON -DNIMB_AUTOMATION=ON >/dev/null
cmake --build build-asan -j "$jobs"

status=0
echo "== C++ tests"
bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j "$jobs" -LE program || status=1
echo "== the real program under Xvfb"
bash scripts/with-display.sh ctest --test-dir build-e2e --output-on-failure -L program || status=1
echo "== C++ tests with sanitizers"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE program || status=1
echo "== the real program under Xvfb with sanitizers"
# No leak check: the program leaves by _exit on every way out, so LeakSanitizer would
# look only at a failed start-up.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash scripts/with-display.sh ctest --test-dir build-asan --output-on-failure -L program || status=1
echo "== page unit tests"
(cd frontend && npm test --silent) || status=1
echo "== page browser tests"
(cd frontend && npm run --silent e2e) || status=1
exit $status
