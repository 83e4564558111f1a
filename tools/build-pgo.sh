#!/usr/bin/env bash
# A profile-guided release build of vorbex and nullmodem in DIR (default
# build/pgo): an instrumented build moves a file at 921600 and at 115200
# baud over the virtual null-modem cable, and the program is built again,
# in the same directory, from the profile that records.
#   tools/build-pgo.sh [DIR]
# VORBEX_JOBS=N builds with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/pgo}
jobs=$(tools/build-jobs.sh)
tools/install-deps.sh
rm -rf "$bin/profile"
cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBEX_TESTS=OFF -DVORBEX_PROFILE=generate >/dev/null
cmake --build "$bin" -j "$jobs" --target vorbex nullmodem >/dev/null
VORBEX_BIN="$bin" tools/demo.sh 512 921600 >/dev/null
VORBEX_BIN="$bin" tools/demo.sh 64 115200 >/dev/null
cmake -S . -B "$bin" -DVORBEX_PROFILE=use >/dev/null
cmake --build "$bin" -j "$jobs" --target vorbex nullmodem >/dev/null
