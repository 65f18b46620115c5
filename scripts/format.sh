#!/usr/bin/env bash
# Formats the C++ sources with the root .clang-format, or with --check lists the files
# that differ from it and fails. Uses clang-format 14 (Debian 12's clang-format-14).
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format-14 is missing (apt-get install clang-format-14)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
if [ "${1:-}" = --check ]; then
  differing=()
  for file in "${files[@]}"; do
    "$format" --dry-run --Werror "$file" >/dev/null 2>&1 || differing+=("$file")
  done
  if [ ${#differing[@]} -gt 0 ]; then
    printf 'not formatted: %s\n' "${differing[@]}" >&2
    echo "${#differing[@]} file(s) differ from .clang-format; run bash scripts/format.sh" >&2
    exit 1
  fi
  echo "all ${#files[@]} C++ files match .clang-format"
else
  "$format" -i "${files[@]}"
fi
