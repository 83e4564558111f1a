#!/usr/bin/env bash
# A real transfer on the virtual null-modem cable: builds VORBEX, joins two
# pseudo-terminals with nullmodem at 115200 baud, sends a file made on the
# spot from one VORBEX (its status window in this terminal) to another, and
# checks that the received file is identical.
#   tools/demo.sh [SIZE_KIB] [BAUD]
# VORBEX_BIN=DIR uses the vorbex and tools/nullmodem already built in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: tools/demo.sh [SIZE_KIB] [BAUD]   (whole numbers from 1; default 256 115200)" >&2; exit 2; }
[ "${1:-}" = --help ] && { echo "usage: tools/demo.sh [SIZE_KIB] [BAUD]"; exit 0; }
[ $# -le 2 ] || usage
size_kib=${1:-256}
baud=${2:-115200}
for number in "$size_kib" "$baud"; do [[ $number =~ ^[1-9][0-9]{0,8}$ ]] || usage; done
# Only what building vorbex and nullmodem needs (tools/install-deps.sh build).
bin=$(tools/release-bin.sh)

work=$(mktemp -d /tmp/vorbex-demo-XXXXXX)
cleanup() { [ -n "${cable_pid:-}" ] && kill "$cable_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/send" "$work/recv"
head -c $((size_kib * 1024)) /dev/urandom >"$work/send/DEMO.BIN"

"$bin/tools/nullmodem" --baud "$baud" --link "$work/com-a" "$work/com-b" >"$work/nullmodem.out" 2>&1 &
cable_pid=$!
for _ in $(seq 100); do [ -e "$work/com-a" ] && [ -e "$work/com-b" ] && break; sleep 0.05; done

(cd "$work/recv" && VORBEX_COM1="$work/com-b" "$bin/vorbex" R1 DEMO.BIN </dev/null >"$work/receiver.out" 2>&1) &
receiver_pid=$!
start=$(date +%s.%N)
set +e
(cd "$work/send" && VORBEX_COM1="$work/com-a" "$bin/vorbex" S1 DEMO.BIN)
sender_rc=$?
wait "$receiver_pid"
receiver_rc=$?
set -e
end=$(date +%s.%N)

bytes=$(stat -c %s "$work/send/DEMO.BIN")
if cmp -s "$work/send/DEMO.BIN" "$work/recv/DEMO.BIN" 2>/dev/null; then same=identical; else same=DIFFERENT; fi
awk -v b="$bytes" -v s="$start" -v e="$end" -v baud="$baud" -v same="$same" -v src="$sender_rc" -v rrc="$receiver_rc" \
  'BEGIN { t = e - s; printf "\nVORBEX demo: %d bytes at %d baud in %.1f s (%.0f characters per second), received file %s, exit codes sender %d receiver %d\n", b, baud, t, b / t, same, src, rrc }'
[ "$same" = identical ] && [ "$sender_rc" -eq 0 ] && [ "$receiver_rc" -eq 0 ]
