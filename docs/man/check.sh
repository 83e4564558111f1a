#!/usr/bin/env bash
# Checks the manual pages: mandoc's lint finds no warning in them, and the
# nullmodem options that --help lists are the ones its page and the README
# describe, no more and no fewer.
#   docs/man/check.sh NULLMODEM_BINARY
set -euo pipefail
nullmodem=$(realpath "$1")
cd "$(dirname "$0")"
status=0
mandoc -Tlint -W warning vorbex.1 nullmodem.1 || status=1

options_in() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
accepted=$("$nullmodem" --help | options_in)
in_page=$(sed 's/\\-/-/g' nullmodem.1 | options_in)
in_readme=$(options_in <../../README.md)
if [ "$accepted" != "$in_page" ]; then
  echo "nullmodem.1 and nullmodem --help differ:"; diff <(echo "$accepted") <(echo "$in_page") || true
  status=1
fi
missing=$(comm -23 <(echo "$accepted") <(echo "$in_readme"))
if [ -n "$missing" ]; then
  echo "README.md lacks nullmodem options: $missing"
  status=1
fi
exit $status
