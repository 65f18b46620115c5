# Sourced by the entry scripts. The page's tools need Node >= 20.19; where the system's
# node is older (Debian 12 ships 18.20), setup.sh installs the one pinned in tools/node/
# from the npm registry, and this puts it first on PATH for the build and the tests.
NIMB_NODE_DIR=${NIMB_NODE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node}
NIMB_NODE_MINIMUM=20.19.0

nimb_use_project_node() {
  local bin="$NIMB_NODE_DIR/node_modules/.bin"
  [ -x "$bin/node" ] || return 0
  case ":$PATH:" in
    *":$bin:"*) ;;
    *) export PATH="$bin:$PATH" ;;
  esac
}

# True when the node on PATH is at least the minimum.
nimb_node_is_recent() {
  local version
  version=$(node --version 2>/dev/null) || return 1
  version=${version#v}
  [ "$(printf '%s\n%s\n' "$NIMB_NODE_MINIMUM" "$version" | sort -V | head -n 1)" = "$NIMB_NODE_MINIMUM" ]
}

# Installs the pinned node (checked against the lock file's digest) with the npm at
# hand and puts it first on PATH.
nimb_install_project_node() {
  (cd "$NIMB_NODE_DIR" && npm ci --no-audit --no-fund --loglevel=error)
  nimb_use_project_node
}

nimb_use_project_node
