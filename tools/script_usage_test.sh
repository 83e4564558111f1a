#!/usr/bin/env bash
# The scripts' command lines: a wrong argument to tools/demo.sh gives its
# usage line and exit code 2 before anything is built or installed;
# tools/soak.sh --help lists only the options its user may give; the
# build scripts' job count takes only a whole number from VORBEX_JOBS.
#   tools/script_usage_test.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
fail() { echo "script usage: $*" >&2; status=1; }
for args in abc "0" "1 2 3" "64 fast"; do
  # shellcheck disable=SC2086
  out=$(tools/demo.sh $args 2>&1)
  code=$?
  [ "$code" -eq 2 ] || fail "demo.sh $args exited $code, not 2"
  [[ $out == "usage: tools/demo.sh [SIZE_KIB] [BAUD]"* ]] && [ "$(wc -l <<<"$out")" -eq 1 ] ||
    fail "demo.sh $args said: $out"
done
help=$(VORBEX_BIN="$1" tools/soak.sh --help) || fail "soak.sh --help failed"
grep -q -- '--quick' <<<"$help" || fail "soak.sh --help lists no --quick"
! grep -q -- '--bin' <<<"$help" || fail "soak.sh --help shows --bin, which the script sets itself"
for jobs in 0 x 1.5 -2; do
  VORBEX_JOBS=$jobs tools/build-jobs.sh 2>/dev/null && fail "build-jobs.sh took VORBEX_JOBS=$jobs"
done
[ "$(VORBEX_JOBS=3 tools/build-jobs.sh)" = 3 ] || fail "build-jobs.sh did not take VORBEX_JOBS=3"
[ "$(env -u VORBEX_JOBS tools/build-jobs.sh)" = "$(nproc)" ] || fail "build-jobs.sh: not every core by default"
exit $status
