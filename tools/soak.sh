#!/usr/bin/env bash
# Soak: many real transfers through nullmodem in parallel (bit errors,
# hang-ups, signals, files of frames on stalling lines, the DOS far side
# dos-peer as one side, full disks), one
# table of outcomes per case kind, and the command that makes each bad run
# again. Exits 1 when any run is bad.
#   tools/soak.sh [--quick] [--runs N] [--jobs N] [--case KIND] [--seed N] [--keep] [--json FILE]
# VORBEX_BIN=DIR uses the vorbex, tools/nullmodem and tools/dos-peer already
# built in DIR (without dos-peer, its kind is skipped).
# --help lists the case kinds and the time bounds a run is held to.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(tools/release-bin.sh)
exec python3 -B tools/soak/soak.py --bin "$bin" "$@"
