#!/usr/bin/env bash
# Runs a Windows program under wine with the process's address space laid
# out without randomisation; the tests start every Windows program so.
#
# Debian's wine64 comes without wine's preloader: its loader is a program
# at the fixed address 0x7d000000, and the kernel puts the loader's heap
# anywhere in the gigabyte above it. About one start in some thousands the
# heap covers 0x7ffe0000, where wine must map the page of shared user data,
# and the program ends before it begins, with exit code 1 and (under
# WINEDEBUG=-all) no word of why; wine's error channel says "failed to map
# the shared user data: c0000018". Without randomisation the heap follows
# the loader, far below that page. Where the personality cannot be set (a
# container's seccomp profile may refuse it), wine runs as it is.
#   tools/wine-run.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
arch=$(uname -m)
if setarch "$arch" -R true 2>/dev/null; then
  exec setarch "$arch" -R wine "$@"
fi
exec wine "$@"
