#!/usr/bin/env bash
# The Windows vorbex.exe under wine on a serial server's port, through
# Winsock: a real serial server (ser2net 4) on loopback serves one end of
# each of two nullmodem cables, one as a raw TCP port (tcp:) and one
# through RFC 2217 (rfc2217:); Linux vorbex is on the other end of the
# cable. Files go both ways on each kind: identical, exit 0 on both sides.
# A server that is not there gives the same line on both builds.
# ser2net on a pseudo-terminal reports its modem lines as off, so the
# servers' ports carry the clocal option; a raw port tells no speed, so
# tcp: names the cable's. tools/test-windows.sh sets up the wine prefix.
#   tests/windows/servers.sh LINUX_VORBEX WINDOWS_VORBEX NULLMODEM WORK_DIR
set -uo pipefail
[ $# -eq 4 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
linux_vorbex=$1 windows_vorbex=$2 nullmodem=$3 work=$4
limit=180
baud=460800

. "$(dirname "$0")/verdict.sh"
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/tools/wine-run.sh

ser2net=""
for candidate in /usr/sbin/ser2net /usr/bin/ser2net /usr/local/sbin/ser2net; do
  [ -x "$candidate" ] && ser2net=$candidate && break
done
[ -n "$ser2net" ] || { echo "FAIL: ser2net is not installed" >&2; exit 1; }

# A loopback port nobody listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

dir=$work/servers
rm -rf "$dir"
mkdir -p "$dir"
helpers=()
cleanup() { for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null; done; }
trap cleanup EXIT

for kind in raw rfc; do
  "$nullmodem" --link "$dir/$kind-server" "$dir/$kind-linux" >"$dir/cable-$kind.log" 2>&1 &
  helpers+=($!)
done
for end in raw-server raw-linux rfc-server rfc-linux; do
  for _ in $(seq 100); do [ -e "$dir/$end" ] && break; sleep 0.05; done
  [ -e "$dir/$end" ] || { echo "FAIL: nullmodem did not make $dir/$end" >&2; exit 1; }
done
raw_port=$(free_port)
rfc_port=$(free_port)
while [ "$rfc_port" = "$raw_port" ]; do rfc_port=$(free_port); done
cat >"$dir/ser2net.yaml" <<CONFIG
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$(readlink -f "$dir/raw-server"),${baud}n81,local
connection: &rfc
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
  connector: serialdev,$(readlink -f "$dir/rfc-server"),${baud}n81,local
CONFIG
# -n: in the foreground; -u: no lock files.
"$ser2net" -n -u -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" >"$dir/ser2net.log" 2>&1 &
helpers+=($!)
for port in $raw_port $rfc_port; do
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
done

# One transfer: `kind` raw or rfc, `sender` linux or windows, `size` bytes.
transfer() {
  local kind=$1 sender=$2 size=$3
  local name="$kind-$sender-sends-$size" server linux_end
  if [ "$kind" = raw ]; then
    server="tcp:127.0.0.1:$raw_port,clocal,baud=$baud"
  else
    server="rfc2217:127.0.0.1:$rfc_port,clocal"
  fi
  linux_end=$(readlink -f "$dir/$kind-linux")
  local case_dir=$dir/$name
  mkdir -p "$case_dir/linux" "$case_dir/windows"
  local from=linux to=windows
  [ "$sender" = windows ] && from=windows to=linux
  head -c "$size" /dev/urandom >"$case_dir/$from/DATA.BIN"
  local linux_mode=R windows_mode=S
  [ "$sender" = linux ] && linux_mode=S windows_mode=R
  (cd "$case_dir/linux" && VORBEX_COM1=$linux_end exec timeout -s KILL $limit \
    "$linux_vorbex" "${linux_mode}1" DATA.BIN </dev/null >out.log 2>&1) &
  local lpid=$!
  (cd "$case_dir/windows" && VORBEX_COM1=$server exec timeout -s KILL $limit \
    "$wine_run" "$windows_vorbex" "${windows_mode}1" DATA.BIN </dev/null >out.log 2>&1) &
  local wpid=$!
  wait "$lpid"
  local lcode=$?
  wait "$wpid"
  local wcode=$?
  judge_transfer "$name" linux $lcode windows $wcode "$case_dir/$from/DATA.BIN" \
    "$case_dir/$to/DATA.BIN" "$case_dir/linux/out.log" "$case_dir/windows/out.log"
}

# A server that is not there: both builds name the port and the same reason.
refused() {
  local port
  port=$(free_port)
  local case_dir=$dir/refused
  mkdir -p "$case_dir"
  echo data >"$case_dir/DATA.BIN"
  local linux_said windows_said want="COM1 (tcp:127.0.0.1:$port): Connection refused"
  linux_said=$(cd "$case_dir" && VORBEX_COM1=tcp:127.0.0.1:$port timeout -s KILL 60 \
    "$linux_vorbex" S1 DATA.BIN </dev/null 2>&1 >/dev/null)
  local lcode=$?
  windows_said=$(cd "$case_dir" && VORBEX_COM1=tcp:127.0.0.1:$port timeout -s KILL 60 \
    "$wine_run" "$windows_vorbex" S1 DATA.BIN </dev/null 2>&1 >/dev/null | tr -d '\r')
  local wcode=${PIPESTATUS[0]}
  if [ $lcode -ne 1 ] || [ "$wcode" -ne 1 ]; then
    fail "refused: linux exit $lcode, windows exit $wcode (want 1 and 1)"
  elif ! grep -qxF "$want" <<<"$linux_said" || ! grep -qxF "$want" <<<"$windows_said"; then
    fail "refused: want \"$want\" from both; linux said \"$linux_said\", windows \"$windows_said\""
  else
    echo "ok: refused"
  fi
}

refused
for kind in raw rfc; do
  for size in 2049 65536; do
    transfer "$kind" windows "$size"
    transfer "$kind" linux "$size"
  done
done

[ $failures -eq 0 ] || { echo "$failures serial server case(s) failed" >&2; exit 1; }
echo "serial servers: all cases passed"
