#!/usr/bin/env bash
# Formats the C++ sources by .clang-format; with --check, changes nothing
# and fails when a file is not formatted.
#   tools/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed (tools/install-deps.sh)" >&2; exit 2; }
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  exec clang-format --dry-run -Werror "${sources[@]}"
fi
clang-format -i "${sources[@]}"
