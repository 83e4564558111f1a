#!/usr/bin/env bash
# Linux vorbex and the Windows vorbex.exe under wine, over one nullmodem
# cable: files of 0, 2048, 2049 and 256 KiB bytes both ways (identical,
# exit 0 on both sides); ESC at the receiver on each side; SIGTERM to the
# Linux side and Ctrl-C (SIGINT, which wine hands to the console's control
# handler) to the Windows side. Each interrupted run must end both sides
# with failure within seconds. Last, the Windows receiver on wine's console
# in tmux: the status window drawn whole, and Esc pressed there.
# tools/test-windows.sh sets up the cable and the wine prefix.
#   tests/windows/interop.sh LINUX_VORBEX WINDOWS_VORBEX LINUX_DEVICE WINDOWS_PORT WORK_DIR
# WINDOWS_PORT is the COM port (COM2) wine maps to the cable's other end.
set -uo pipefail
[ $# -eq 5 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
linux_vorbex=$1 windows_vorbex=$2 linux_device=$3 windows_port=$4 work=$5
port_digit=${windows_port#COM}
limit=180  # seconds a run may take at most (256 KiB takes about 25 s)

. "$(dirname "$0")/verdict.sh"
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/tools/wine-run.sh

# Runs one side in `dir`: `side` is linux or windows, `mode` S or R; keys
# come from the FIFO `keys` (kept open by the caller). Sets `pid`.
start() {
  local side=$1 mode=$2 dir=$3 keys=$4
  if [ "$side" = linux ]; then
    (cd "$dir" && VORBEX_COM1=$linux_device exec timeout -s KILL $limit "$linux_vorbex" "${mode}1" DATA.BIN \
      <"$keys" >"$dir/out.log" 2>&1) &
  else
    (cd "$dir" && exec timeout -s KILL $limit "$wine_run" "$windows_vorbex" "${mode}${port_digit}" DATA.BIN \
      <"$keys" >"$dir/out.log" 2>&1) &
  fi
  pid=$!
}

# Waits until `file` has at least `bytes` bytes (at most a minute).
wait_for_bytes() {
  local file=$1 bytes=$2
  for _ in $(seq 600); do
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -ge "$bytes" ] && return 0
    sleep 0.1
  done
  return 1
}

# A fresh case: folders for both sides and a FIFO of keys each.
prepare() {
  local name=$1
  rm -rf "${work:?}/$name"
  mkdir -p "$work/$name/send" "$work/$name/recv"
  mkfifo "$work/$name/send/keys" "$work/$name/recv/keys"
}

transfer() {
  local sender=$1 receiver=$2 size=$3
  local name="transfer-$sender-to-$receiver-$size"
  prepare "$name"
  local case_dir=$work/$name
  head -c "$size" /dev/urandom >"$case_dir/send/DATA.BIN"
  exec 7<>"$case_dir/recv/keys" 8<>"$case_dir/send/keys"
  local rpid spid
  start "$receiver" R "$case_dir/recv" "$case_dir/recv/keys"
  rpid=$pid
  start "$sender" S "$case_dir/send" "$case_dir/send/keys"
  spid=$pid
  wait "$spid"
  local scode=$?
  wait "$rpid"
  local rcode=$?
  exec 7>&- 8>&-
  judge_transfer "$name" sender $scode receiver $rcode "$case_dir/send/DATA.BIN" \
    "$case_dir/recv/DATA.BIN" "$case_dir/send/out.log" "$case_dir/recv/out.log"
}

# Interrupts a transfer once the receiver has 16 KiB of it: `how` is esc
# (at the receiver) or signal (to the sender: SIGTERM on Linux, Ctrl-C on
# Windows). Both sides must fail within 30 seconds of it.
interrupt() {
  local sender=$1 receiver=$2 how=$3
  local name="interrupt-$how-$sender-to-$receiver"
  prepare "$name"
  local case_dir=$work/$name
  head -c 262144 /dev/urandom >"$case_dir/send/DATA.BIN"
  exec 7<>"$case_dir/recv/keys" 8<>"$case_dir/send/keys"
  local rpid spid
  start "$receiver" R "$case_dir/recv" "$case_dir/recv/keys"
  rpid=$pid
  start "$sender" S "$case_dir/send" "$case_dir/send/keys"
  spid=$pid
  if ! wait_for_bytes "$case_dir/recv/DATA.BIN" 16384; then
    fail "$name: the transfer did not start"
  elif [ "$how" = esc ]; then
    printf '\033' >&7
  elif [ "$sender" = linux ]; then
    kill -TERM "$spid"
  else
    kill -INT "$spid"  # timeout hands it on to wine, which makes it Ctrl-C
  fi
  local started=$SECONDS
  wait "$spid"
  local scode=$?
  wait "$rpid"
  local rcode=$?
  local took=$((SECONDS - started))
  exec 7>&- 8>&-
  local want_sender=1
  if [ "$how" = signal ]; then
    want_sender=$([ "$sender" = linux ] && echo 143 || echo 130)
  fi
  if [ $scode -ne "$want_sender" ] || [ $rcode -ne 1 ]; then
    fail "$name: sender exit $scode (want $want_sender), receiver exit $rcode (want 1)"
    tail -n 3 "$case_dir/send/out.log" "$case_dir/recv/out.log" >&2
  elif [ $took -gt 30 ]; then
    fail "$name: the sides took $took s to end"
  else
    echo "ok: $name (sender $scode, receiver $rcode, $took s)"
  fi
}

# The Windows receiver on a console (wine's, in a tmux window): the status
# window is drawn whole while the file comes, and Esc on that console ends
# the receive; the Linux sender then fails too.
console_screen() {
  local name=console-screen
  prepare "$name"
  local case_dir=$work/$name
  head -c 262144 /dev/urandom >"$case_dir/send/DATA.BIN"
  local server=vorbex-windows-$$
  tmux -L "$server" new-session -d -x 100 -y 30 \
    "cd '$case_dir/recv' && '$wine_run' '$windows_vorbex' R$port_digit DATA.BIN; echo \$? >'$case_dir/recv/exit'"
  exec 8<>"$case_dir/send/keys"
  start linux S "$case_dir/send" "$case_dir/send/keys"
  local spid=$pid screen=""
  for _ in $(seq 600); do
    screen=$(tmux -L "$server" capture-pane -p 2>/dev/null) || break  # the receiver ended
    grep -q "Cur Block #     : [1-9]" <<<"$screen" && break
    sleep 0.1
  done
  # The frame's corners and a line inside, at the columns the program put them.
  local drawn=1
  grep -q "^                   ╔═════════════════════════════════════════╗" <<<"$screen" || drawn=0
  grep -q "^                   ║ VORBEX 2.31 18-MAR-92                   ║" <<<"$screen" || drawn=0
  grep -q "^                   ╚═════════════════════════════════════════╝" <<<"$screen" || drawn=0
  tmux -L "$server" send-keys Escape 2>/dev/null
  wait "$spid"
  local scode=$?
  for _ in $(seq 300); do [ -f "$case_dir/recv/exit" ] && break; sleep 0.1; done
  local rcode
  rcode=$(cat "$case_dir/recv/exit" 2>/dev/null || echo none)
  tmux -L "$server" kill-server 2>/dev/null
  exec 8>&-
  if [ $drawn -ne 1 ]; then
    fail "$name: the status window was not drawn whole:"
    echo "$screen" >&2
  elif [ "$rcode" != 1 ] || [ $scode -ne 1 ]; then
    fail "$name: Esc on the console: receiver exit $rcode, sender exit $scode (want 1 and 1)"
  else
    echo "ok: $name"
  fi
}

for size in 0 2048 2049 262144; do
  transfer linux windows "$size"
  transfer windows linux "$size"
done
interrupt windows linux esc
interrupt linux windows esc
interrupt linux windows signal
interrupt windows linux signal
console_screen

[ $failures -eq 0 ] || { echo "$failures interoperation case(s) failed" >&2; exit 1; }
echo "interoperation: all cases passed"
