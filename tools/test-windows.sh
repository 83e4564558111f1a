#!/usr/bin/env bash
# The Windows build's tests, on this Linux machine: cross-builds VORBEX,
# GoogleTest and the tests with mingw-w64, runs them under wine in a fresh
# wine prefix whose COM1 to COM4 are the ends of two nullmodem cables
# (COM1-COM2 and COM3-COM4; never /dev/ttyS0, which can be the machine's
# console), then the interoperation over nullmodem between Linux vorbex and
# wine vorbex.exe (tests/windows/interop.sh), and wine vorbex.exe on a
# serial server's tcp: and rfc2217: ports (tests/windows/servers.sh).
# Headless: wine's graphics driver is the null one, and nothing needs an X
# display.
#   tools/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v tmux >/dev/null || need+=(tmux)
[ -x /usr/sbin/ser2net ] || need+=(ser2net)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
jobs=$(tools/build-jobs.sh)

# The Linux side: vorbex and nullmodem, from the release build when there
# is one.
if [ -n "${VORBEX_BIN:-}" ]; then
  linux=$VORBEX_BIN
elif [ -f build/release/CMakeCache.txt ]; then
  linux=build/release
  cmake --build "$linux" -j "$jobs" --target vorbex nullmodem >/dev/null
else
  linux=$(tools/release-bin.sh)
fi
linux=$(cd "$linux" && pwd)

win=build/windows-test
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVORBEX_TESTS=ON -DVORBEX_WERROR=ON >/dev/null
cmake --build "$win" -j "$jobs"

work=$(mktemp -d /tmp/vorbex-windows-XXXXXX)
cables=()
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
  for pid in "${cables[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
echo "== wine prefix"
# Each Windows program starts through tools/wine-run.sh, as the tests do.
wine_run=$root/tools/wine-run.sh
"$wine_run" wineboot.exe -i >/dev/null 2>&1
"$wine_run" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1

# Two cables; COM1 to COM4 are their ends.
for pair in 12 34; do
  a=${pair:0:1} b=${pair:1:1}
  "$linux/tools/nullmodem" --link "$work/com$a" "$work/com$b" >"$work/cable$pair.log" 2>&1 &
  cables+=($!)
done
for n in 1 2 3 4; do
  for _ in $(seq 100); do [ -e "$work/com$n" ] && break; sleep 0.05; done
  [ -e "$work/com$n" ] || { echo "nullmodem did not make $work/com$n" >&2; exit 1; }
  "$wine_run" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$(readlink -f "$work/com$n")" /f >/dev/null 2>&1
done
# The port mapping is read when wine starts: a server that keeps running
# from here on has it.
wineserver -k 2>/dev/null || true
wineserver -p 600
# Wine's own services start with the first program and live on; started
# here, they hold none of the pipes through which ctest reads a test's
# output (ctest would wait for them to close).
"$wine_run" cmd.exe /c exit </dev/null >/dev/null 2>&1

status=0
echo "== tests: windows build under wine"
# The COM port tests move bytes over the second cable.
export VORBEX_TEST_COM_PAIR=COM3,COM4
# As in tools/test.sh, a failing test is run once more before it counts.
ctest --test-dir "$win" -j "$jobs" --output-on-failure --repeat until-pass:2 || status=1

echo "== interoperation: Linux vorbex and wine vorbex.exe over nullmodem"
tests/windows/interop.sh "$linux/vorbex" "$root/$win/vorbex.exe" "$work/com1" COM2 "$work" || status=1

echo "== serial servers: wine vorbex.exe on tcp: and rfc2217:, Linux vorbex on the cable"
tests/windows/servers.sh "$linux/vorbex" "$root/$win/vorbex.exe" "$linux/tools/nullmodem" "$work" || status=1
exit $status
