#!/usr/bin/env bash
# Soak: many real transfers through nullmodem in parallel (bit errors,
# hang-ups, signals, files of frames on stalling lines, full disks), one
# table of outcomes per case kind, and the command that makes each bad run
# again. Exits 1 when any run is bad.
#   tools/soak.sh [--quick] [--runs N] [--jobs N] [--case KIND] [--seed N] [--keep] [--json FILE]
# VORBEX_BIN=DIR uses the vorbex and tools/nullmodem already built in DIR.
# --help lists the case kinds and the time bounds a run is held to.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(tools/release-bin.sh)
exec python3 -B tools/soak/soak.py --bin "$bin" "$@"
