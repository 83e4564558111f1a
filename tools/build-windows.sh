#!/usr/bin/env bash
# Cross-builds VORBEX for Windows (64-bit) with Debian's mingw-w64, after
# installing the compiler when it is missing. Leaves vorbex.exe and
# vorbex-diag.exe in build/windows and a zip of them with the README and a
# short Windows note in build/windows/vorbex-VERSION-windows-x64.zip.
#   tools/build-windows.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/windows}

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v zip >/dev/null || need+=(zip)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVORBEX_TESTS=OFF -DVORBEX_WERROR=ON >/dev/null
cmake --build "$out" -j "$(tools/build-jobs.sh)" --target vorbex vorbex-diag >/dev/null
x86_64-w64-mingw32-strip "$out/vorbex.exe" "$out/vorbex-diag.exe"

version=$(sed -n 's/^project(vorbex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage="$out/zip/vorbex-$version"
rm -rf "$out/zip"
mkdir -p "$stage"
cp "$out/vorbex.exe" "$out/vorbex-diag.exe" "$stage/"
# Text files with Windows line ends, so that Notepad shows them whole.
sed 's/$/\r/' README.md >"$stage/README.txt"
sed 's/$/\r/' docs/windows.md >"$stage/WINDOWS.txt"
zipfile="$out/vorbex-$version-windows-x64.zip"
rm -f "$zipfile"
(cd "$out/zip" && zip -qrX "../$(basename "$zipfile")" "vorbex-$version")
echo "$zipfile"
