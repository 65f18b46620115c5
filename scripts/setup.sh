#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (as root), then the page's npm
# packages. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libpng-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libzip-dev ca-certificates
  # run
  libwebkit2gtk-4.1-0 libgl1-mesa-dri fonts-wqy-microhei xdg-utils
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev xvfb xcompmgr xdotool x11-utils xclip imagemagick
  webkit2gtk-driver minisign chromium curl desktop-file-utils clang-format-14
  # fuzzing (scripts/fuzz.sh)
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! nimb_node_is_recent; then
  echo "node $(node --version 2>/dev/null || echo '(none)') is older than $NIMB_NODE_MINIMUM: installing the project's own into $NIMB_NODE_DIR"
  nimb_install_project_node
  if ! nimb_node_is_recent; then
    echo "the node installed into $NIMB_NODE_DIR does not run" >&2
    exit 1
  fi
fi

# The page's packages, exactly as locked.
if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
