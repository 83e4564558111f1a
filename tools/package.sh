#!/usr/bin/env bash
# Builds the Debian package of VORBEX (vorbex, vorbex-diag, nullmodem and
# their manual pages) from this tree and prints its path.
#   tools/package.sh [--check] [BUILD_DIR]      (default build/package)
# --check then runs lintian on it (no error may be found), unpacks it into a
# temporary root and runs what it holds: vorbex without arguments (the
# usage text, exit code 1) and a short transfer between two unpacked vorbex
# over the unpacked nullmodem.
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
if [ "${1:-}" = --check ]; then check=true; shift; fi
dir=${1:-build/package}
if $check; then tools/install-deps.sh check-package >&2; else tools/install-deps.sh package >&2; fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBEX_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls -t "$dir"/vorbex_*.deb | head -n 1)
deb=$(realpath "$deb")
echo "$deb"
$check || exit 0

root=$(mktemp -d /tmp/vorbex-package-XXXXXX)
cleanup() { [ -n "${cable_pid:-}" ] && kill "$cable_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$root"; }
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }

# Debian's own checks of the package: errors fail, warnings are shown.
lintian --fail-on error "$deb" 2>/dev/null >"$root/lintian.out" ||
  { cat "$root/lintian.out" >&2; fail "lintian found errors"; }
[ -s "$root/lintian.out" ] && cat "$root/lintian.out" >&2
dpkg-deb -I "$deb" | grep -q '^ Depends: .*libc6' || fail "no dependencies declared"
dpkg-deb -x "$deb" "$root/pkg"
bin=$root/pkg/usr/bin
for f in vorbex vorbex-diag nullmodem; do [ -x "$bin/$f" ] || fail "$f missing"; done
for f in vorbex.1.gz vorbex-diag.1.gz nullmodem.1.gz; do [ -e "$root/pkg/usr/share/man/man1/$f" ] || fail "$f missing"; done

set +e
usage=$("$bin/vorbex" </dev/null 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "vorbex without arguments exited $code, not 1"
grep -q 'VORBEX needs this input:' <<<"$usage" || fail "vorbex showed no usage text"
"$bin/nullmodem" --version | grep -q '^nullmodem [0-9]' || fail "nullmodem --version"

mkdir -p "$root/send" "$root/recv"
head -c 20000 /dev/urandom >"$root/send/PKG.BIN"
"$bin/nullmodem" --baud 460800 --link "$root/com-a" "$root/com-b" >"$root/cable.out" 2>&1 &
cable_pid=$!
for _ in $(seq 100); do [ "$(wc -l <"$root/cable.out")" -ge 2 ] && break; sleep 0.05; done
(cd "$root/recv" && VORBEX_COM1="$root/com-b" "$bin/vorbex" R1 PKG.BIN </dev/null >receiver.out 2>&1) &
receiver_pid=$!
set +e
(cd "$root/send" && VORBEX_COM1="$root/com-a" "$bin/vorbex" S1 PKG.BIN </dev/null >sender.out 2>&1)
sender_rc=$?
wait "$receiver_pid"
receiver_rc=$?
set -e
[ "$sender_rc" -eq 0 ] && [ "$receiver_rc" -eq 0 ] || fail "transfer exit codes: sender $sender_rc, receiver $receiver_rc"
cmp -s "$root/send/PKG.BIN" "$root/recv/PKG.BIN" || fail "the received file differs"
echo "package check: $(basename "$deb") installs, shows its usage and moves a file"
