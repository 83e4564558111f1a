#!/usr/bin/env bash
# Benchmark: VORBEX against the bare stop-and-wait pair (the limit row) and
# lrzsz's ZMODEM (defaults, and sz -8 in the FIFO model) over the virtual
# null-modem cable: at 115200 and 921600 baud and at 115200 baud with 20 ms
# one-way latency with 1 MiB of random data, and at 115200 and 921600 baud
# under the cable's byte, trigger8 and usb1ms delivery models with 256 KiB;
# three runs of each. Prints the table of medians with the goals and writes
# the same figures as JSON.
# Each block's turnaround (a block's last byte at the receiver to the next
# frame's first byte on the line, and its three steps) comes from the
# cable's timeline: median, 99th percentile and a histogram per tool.
#   tools/bench.sh [--quick] [--tools VORBEX,"limit (sleeping)",ZMODEM,"ZMODEM -8"]
#                  [--models fifo,byte,trigger8,usb1ms] [--load] [--no-latency]
#                  [--baseline-bin DIR] [--repetitions N] [--size-kib N]
#                  [--json FILE] [--keep]
# --quick: one run of 256 KiB per tool and case, for development.
# --load: adds the 115200 and 921600 baud cases under four busy loops at
#   nice 0, which the benchmark starts for each of them and stops after it
#   (also on Ctrl-C or a failure); every tool runs under the same load.
# --no-latency: leaves out the case with 20 ms latency.
# --baseline-bin DIR: adds the row "VORBEX baseline", the vorbex of another
#   build directory (another checkout's build/release, say), run right after
#   VORBEX in every repetition and shown with its share of the limit row, so
#   that a change is measured before and after in one run.
# VORBEX_JOBS=N builds with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(tools/build-jobs.sh)
tools/install-deps.sh
need=()
command -v python3 >/dev/null || need+=(python3)
command -v sz >/dev/null && command -v rz >/dev/null || need+=(lrzsz)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
# The benchmark measures a profile-guided release build.
bin=build/bench
tools/build-pgo.sh "$bin"
cmake --build "$bin" -j "$jobs" --target stopwait-limit >/dev/null
exec python3 -B tools/bench/bench.py --bin "$bin" "$@"
