#!/usr/bin/env bash
# Prints how many jobs the build scripts (test.sh, bench.sh, build-pgo.sh,
# release-bin.sh, test-windows.sh, build-windows.sh) give the build and the
# test run: VORBEX_JOBS when it is set, else every core (nproc). On a
# machine others share, VORBEX_JOBS=4 keeps the scripts to four.
set -euo pipefail
jobs=${VORBEX_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "VORBEX_JOBS must be a whole number from 1, not '$jobs'" >&2
  exit 2
fi
echo "$jobs"
