#!/usr/bin/env bash
# Installs a built tree into temporary places, once with --prefix (a folder with a space
# in its name) and once with DESTDIR under the configured prefix, and checks what lands
# where and that desktop-file-validate accepts the application entry.
#   install_test.sh BUILD_DIR CONFIGURED_PREFIX DESKTOP_FILE_VALIDATE
set -euo pipefail
build=$1
configured_prefix=$2
validate=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The width and height stored in a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", ($1*2^24)+($2*2^16)+($3*2^8)+$4, ($5*2^24)+($6*2^16)+($7*2^8)+$8 }'; }

# check ROOT PREFIX: the tree under ROOT (DESTDIR, or empty) for programs installed in PREFIX.
check() {
  local root=$1 prefix=$2
  local bin="$root$prefix/bin" share="$root$prefix/share"
  for program in quorvel-nimb quorvel-nimb-capture; do
    [ -x "$bin/$program" ] || fail "$bin/$program is missing or not executable"
    cmp -s "$bin/$program" "$build/$program" || fail "$bin/$program differs from the built one"
  done
  # The web process's extension, in the package's own library folder.
  local extension
  extension=$(cd "$root$prefix" && find . -name libnimb-page.so)
  case $extension in
    ./lib*/quorvel-nimb/libnimb-page.so) ;;
    *) fail "the web process's extension is not in <libdir>/quorvel-nimb: '$extension'" ;;
  esac
  cmp -s "$root$prefix/$extension" "$build/${extension#./}" || fail "$extension differs from the built one"
  local entry="$share/applications/ZorblinNimb.desktop"
  [ -f "$entry" ] || fail "$entry is missing"
  "$validate" "$entry" || fail "desktop-file-validate refuses $entry"
  local exec_path="$prefix/bin/quorvel-nimb"
  case $exec_path in
    *[!A-Za-z0-9/._+-]*) exec_path="\"$exec_path\"" ;;
  esac
  grep -qxF "Exec=$exec_path" "$entry" || fail "$entry does not start $exec_path: $(grep ^Exec= "$entry")"
  grep -qx "Icon=quorvel-nimb" "$entry" || fail "$entry names another icon"
  for size in 32x32 128x128 256x256; do
    local icon="$share/icons/hicolor/$size/apps/quorvel-nimb.png"
    [ -f "$icon" ] || fail "$icon is missing"
    [ "$(png_size "$icon")" = "$size" ] || fail "$icon is $(png_size "$icon"), not $size"
  done
  local count
  count=$(find "$root$prefix" -type f | wc -l)
  [ "$count" -eq 7 ] || fail "expected 7 files under $root$prefix, found $count: $(find "$root$prefix" -type f)"
}

cmake --install "$build" --prefix "$work/my prefix" >/dev/null
check "" "$work/my prefix"

DESTDIR="$work/stage" cmake --install "$build" >/dev/null
check "$work/stage" "$configured_prefix"
[ "$(find "$work/stage" -type f | wc -l)" -eq 7 ] || fail "DESTDIR install wrote outside the prefix"
echo "install tree ok"
