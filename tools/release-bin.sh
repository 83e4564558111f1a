#!/usr/bin/env bash
# Prints the folder that holds a release vorbex, tools/nullmodem and
# tools/dos-peer: the one VORBEX_BIN names, or build/release, built here
# (after installing what the build needs) when VORBEX_BIN is not set, with
# VORBEX_JOBS jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${VORBEX_BIN:-}" ]; then
  cd "$VORBEX_BIN" && pwd
  exit 0
fi
jobs=$(tools/build-jobs.sh)
tools/install-deps.sh build >&2
# A build folder that tools/test.sh set up keeps its tests: the demo and
# the soak build only their targets in it and leave its options alone.
if [ -f build/release/CMakeCache.txt ]; then
  cmake -S . -B build/release >/dev/null
else
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBEX_TESTS=OFF >/dev/null
fi
cmake --build build/release -j "$jobs" --target vorbex nullmodem dos-peer >/dev/null
echo "$(pwd)/build/release"
