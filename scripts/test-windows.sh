#!/usr/bin/env bash
# The Windows configuration: cross-builds every module but the web-view backend with
# mingw-w64 into build-windows/ and runs its tests under wine, in a fresh wine prefix
# whose wineserver this script starts and stops itself.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
jobs=${JOBS:-$(nproc)}

needed=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev
        autoconf automake libtool dpkg-dev googletest nlohmann-json3-dev cmake ninja-build ccache)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

prefix=$(JOBS=$jobs bash scripts/windows-deps.sh | tail -1)
echo "== Windows libraries ready after $((SECONDS - start)) s"

# wine: its own prefix each run, no Mono or Gecko installers, English UTF-8 texts.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/nimb-wine.XXXXXX)
export WINEPREFIX
stop_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
# A persistent server first, so every wine process of the run shares one and the
# boot's registry is written before the first test reads it.
wineserver -p
wine wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DNIMB_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -UNIMB_MODULES \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build-windows -j "$jobs"
echo "== Windows build done after $((SECONDS - start)) s"

status=0
echo "== C++ tests under wine"
ctest --test-dir build-windows --output-on-failure -j "$jobs" || status=1
echo "== Windows step took $((SECONDS - start)) s"
exit $status
