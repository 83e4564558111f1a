#!/usr/bin/env bash
# Installs what building and testing VORBEX needs on a Debian machine, when
# it is missing. Safe to run again.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v tmux >/dev/null || need+=(tmux)
command -v python3 >/dev/null || need+=(python3)
command -v ser2net >/dev/null || [ -x /usr/sbin/ser2net ] || need+=(ser2net)
command -v mandoc >/dev/null || need+=(mandoc)
command -v clang-format >/dev/null || need+=(clang-format)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
# The VM test lane (tools/vm-test.sh): QEMU, a static busybox for the
# guest, and cpio for its initramfs.
command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
{ [ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1; } || need+=(busybox-static)
command -v cpio >/dev/null || need+=(cpio)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
