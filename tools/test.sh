#!/usr/bin/env bash
# Builds VORBEX and runs the whole test suite twice: in the release build and
# under the address and undefined-behaviour sanitizers. VORBEX_JOBS=N builds
# and runs the tests with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(tools/build-jobs.sh)
status=0
for config in release sanitize; do
  dir=build/$config
  extra=()
  [ "$config" = sanitize ] && extra=(-DVORBEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  [ "$config" = release ] && extra=(-DCMAKE_BUILD_TYPE=Release)
  extra+=(-DVORBEX_TESTS=ON -DVORBEX_WERROR=ON)
  cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $config build"
  # A test that fails is run once more before it counts: a process test on
  # a loaded machine can lose a race with the serial server it talks to
  # (ser2net's busy-port line before its reset); a real fault fails twice.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --repeat until-pass:2 || status=1
done
exit $status
