#!/usr/bin/env python3
"""What modem-line reads that cost a USB round trip do to a transfer.

Both sides run vorbex-adapter-double: VORBEX with COM1 on a pseudo-terminal
of the cable, driven through the serial-port backend with the modem lines
of a USB adapter double. Three variants take turns in each repetition:
reads that cost nothing, reads of 1 ms with the kernel's change counters,
and reads of 1 ms on a driver without counters. Prints each variant's
median line efficiency, its ratio to the variant without cost, and the
line reads per block of each side.
  modemcost.py --bin BUILD_DIR [--size-kib N] [--repetitions N] [--baud N]
"""

import argparse
import filecmp
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import bench
import figures

VARIANTS = [("reads free", 0, 1), ("1 ms reads, counters", 1000, 1), ("1 ms reads, no counters", 1000, 0)]


def line_reads(log_path):
    with open(log_path, errors="replace") as f:
        found = re.findall(r"adapter line reads: (\d+)", f.read())
    return int(found[-1]) if found else None


def one_run(binary_dir, work_dir, index, source, baud, read_us, counters):
    run_dir = os.path.join(work_dir, f"{index:03d}")
    sides = {"receiver": ("R1", os.path.join(run_dir, "recv")), "sender": ("S1", os.path.join(run_dir, "send"))}
    for _, folder in sides.values():
        os.makedirs(folder)
    os.link(source, os.path.join(sides["sender"][1], bench.FILE_NAME))
    cable = bench.Cable(os.path.join(binary_dir, "tools", "nullmodem"), run_dir, baud, 0)
    children, logs = {}, {}
    for role, end in (("receiver", cable.end_b), ("sender", cable.end_a)):
        mode, folder = sides[role]
        env = dict(os.environ, VORBEX_COM1=end, VORBEX_ADAPTER_READ_US=str(read_us),
                   VORBEX_ADAPTER_COUNTERS=str(counters))
        logs[role] = os.path.join(run_dir, f"{role}.out")
        with open(logs[role], "wb") as log:
            children[role] = bench.Child([os.path.join(binary_dir, "tools", "vorbex-adapter-double"), mode,
                                          bench.FILE_NAME], folder, os.path.join(run_dir, f"{role}.usage"), env=env,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + bench.time_limit_s(os.path.getsize(source), baud, 0)
    finished = all(c.wait_until(deadline) for c in children.values())
    for c in children.values():
        c.signal(signal.SIGKILL)
    line = cable.stop()
    received = os.path.join(sides["receiver"][1], bench.FILE_NAME)
    ok = (finished and all(c.exit_code == 0 for c in children.values()) and line is not None
          and os.path.exists(received) and filecmp.cmp(source, received, shallow=False))
    span = figures.line_span_s(line["a_to_b"], line["b_to_a"]) if line else None
    blocks = -(-os.path.getsize(source) // figures.BLOCK_DATA_BYTES)
    reads = {role: line_reads(path) for role, path in logs.items()}
    return {"ok": ok, "run_dir": run_dir,
            "efficiency": figures.line_efficiency(os.path.getsize(source), span, baud) if ok else None,
            "reads_per_block": {role: (n / blocks if n is not None else None) for role, n in reads.items()}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="release build directory")
    parser.add_argument("--size-kib", type=int, default=1024)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--baud", type=int, default=115200)
    args = parser.parse_args()
    binary_dir = os.path.abspath(args.bin)
    bench.Child.launcher = bench.build_launcher(binary_dir)
    work_dir = tempfile.mkdtemp(prefix="vorbex-modemcost-")
    source = os.path.join(work_dir, bench.FILE_NAME)
    with open(source, "wb") as f:
        f.write(os.urandom(args.size_kib * 1024))
    results = {name: [] for name, _, _ in VARIANTS}
    try:
        index = 0
        for repetition in range(args.repetitions):
            for name, read_us, counters in VARIANTS:
                run = one_run(binary_dir, work_dir, index, source, args.baud, read_us, counters)
                index += 1
                results[name].append(run)
                state = "ok" if run["ok"] else f"FAILED (see {run['run_dir']})"
                print(f"{name}, run {repetition + 1}: line eff {run['efficiency']}, {state}", file=sys.stderr)
    finally:
        for child in bench.Child.started_children:
            child.signal(signal.SIGKILL)
    failed = [r for runs in results.values() for r in runs if not r["ok"]]
    free = statistics.median(r["efficiency"] for r in results[VARIANTS[0][0]] if r["ok"]) if not failed else None
    print(f"{args.size_kib} KiB at {args.baud} bit/s, medians of {args.repetitions}:")
    print(f"{'variant':<26}{'line eff':>10}{'vs free':>10}{'reads/block (recv, send)':>28}")
    for name, runs in results.items():
        good = [r for r in runs if r["ok"]]
        if not good:
            print(f"{name:<26}{'failed':>10}")
            continue
        eff = statistics.median(r["efficiency"] for r in good)
        per_block = [statistics.median(r["reads_per_block"][role] for r in good) for role in ("receiver", "sender")]
        versus = f"{eff / free * 100:.2f} %" if free else "-"
        print(f"{name:<26}{eff * 100:>9.2f} %{versus:>10}{per_block[0]:>14.2f}, {per_block[1]:.2f}")
    if failed:
        print(f"{len(failed)} run(s) failed; their directories are under {work_dir}")
        return 1
    shutil.rmtree(work_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
