#!/usr/bin/env bash
# The Windows configuration: cross-builds every module and quorvel-nimb.exe with
# mingw-w64 into build-windows/ and runs its tests under wine, in a fresh wine prefix
# whose wineserver this script starts and stops itself; then the journeys of the real
# page against the real exe, its web view shown by Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh
start=$SECONDS
jobs=${JOBS:-$(nproc)}

needed=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev
        autoconf automake libtool dpkg-dev googletest nlohmann-json3-dev cmake ninja-build ccache
        python3 xvfb xdotool chromium)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The program's tests open real windows: the whole run gets a display of its own, there
# before wine's desktop starts.
if [ -z "${NIMB_WINDOWS_DISPLAY:-}" ]; then
  NIMB_WINDOWS_DISPLAY=1 exec bash scripts/with-display.sh bash "$0" "$@"
fi

prefix=$(JOBS=$jobs bash scripts/windows-deps.sh | tail -1)
webview2=$(bash scripts/webview2-sdk.sh | tail -1)
echo "== Windows libraries ready after $((SECONDS - start)) s"

# wine: its own prefix each run, no Mono or Gecko installers, English UTF-8 texts.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/nimb-wine.XXXXXX)
export WINEPREFIX
keeper=""
stop_wine() {
  if [ -n "$keeper" ]; then kill "$keeper" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
# A persistent server first, so every wine process of the run shares one (with the
# boot's services kept alive) and the boot's registry is in place before any test.
wineserver -p
wine wineboot --init >/dev/null 2>&1

# The page embedder runs during the build: a copy for this machine, built alone.
cmake -S . -B build-windows-host -G Ninja -DNIMB_MODULES=context -DNIMB_TESTS=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build-windows-host -j "$jobs" --target nimb_embed_tool >/dev/null

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DNIMB_WINDOWS_PREFIX="$prefix" -DNIMB_WEBVIEW2_SDK="$webview2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -UNIMB_MODULES \
  -DNIMB_HOST_EMBED_TOOL="$PWD/build-windows-host/context/nimb_embed_tool" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build-windows -j "$jobs"
echo "== Windows build done after $((SECONDS - start)) s"

# Cases that cannot hold here: symbolic links (mingw's run time cannot make them
# under wine), the XDG rule (Linux only), expected paths written with "/", a save
# made to fail through POSIX permissions.
cannot_run_here='^(XdgPaths\.DataDirectory|BuildLocalPet\..*|VerifyResourceFile\.ReadsOnlyRegularFilesInTheDirectory|Directory\.RemovesATreeAndNeverWhatALinkInItLeadsTo|ActionSpeech\..*|TodoCommands\.AFailedSaveKeepsThePreviousListAndAnswersTheFailure)$'
# One process holds wine's desktop for the whole run (see desktop_keeper.cpp).
wine build-windows/webshell/nimb_desktop_keeper.exe &
keeper=$!

status=0
echo "== C++ tests under wine"
ctest --test-dir build-windows --output-on-failure -j "$jobs" -E "$cannot_run_here" || status=1
echo "== the page in Chromium against the program under wine"
journeys=$SECONDS
rm -rf build-windows/screenshots
(cd frontend && npx --no-install vitest run --config vitest.windows.config.ts) || status=1
echo "== the journeys took $((SECONDS - journeys)) s; screenshots in build-windows/screenshots/"
echo "== Windows step took $((SECONDS - start)) s"
exit $status
