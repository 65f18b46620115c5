#!/usr/bin/env bash
# Checks setup's Node fallback for real: with a node on PATH that reports 18.20 (as
# Debian 12's does), the pinned node is installed from the npm registry into a fresh
# folder, comes first on PATH, and runs what the page's tools need.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

real_node=$(command -v node)
mkdir -p "$work/old-node" "$work/tools-node"
cat > "$work/old-node/node" <<FAKE
#!/bin/sh
# An old node: says 18.20.4, runs the rest (npm) with the real one.
if [ "\$1" = --version ]; then echo v18.20.4; exit 0; fi
exec "$real_node" "\$@"
FAKE
chmod +x "$work/old-node/node"
cp tools/node/package.json tools/node/package-lock.json "$work/tools-node/"

PATH="$work/old-node:$PATH" NIMB_NODE_DIR="$work/tools-node" bash -c '
  set -euo pipefail
  source scripts/node-env.sh
  if nimb_node_is_recent; then echo "FAIL: the fake old node passed as recent"; exit 1; fi
  nimb_install_project_node
  [ "$(command -v node)" = "$NIMB_NODE_DIR/node_modules/.bin/node" ] || { echo "FAIL: node on PATH is $(command -v node)"; exit 1; }
  nimb_node_is_recent || { echo "FAIL: the installed node is not recent: $(node --version)"; exit 1; }
  # vite and vitest fail at start without util.styleText (added in 20.12).
  [ "$(node -e "process.stdout.write(typeof require(\"node:util\").styleText)")" = function ] || { echo "FAIL: no styleText"; exit 1; }
  echo "ok: $(node --version) from $(command -v node)"
'
