#!/usr/bin/env bash
# Builds the pet and starts it on the current X display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node-env.sh
cmake -S . -B build -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=Release -DNIMB_TESTS=OFF >/dev/null
cmake --build build --target quorvel-nimb
exec env GDK_BACKEND=x11 ./build/quorvel-nimb
