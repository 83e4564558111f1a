#!/usr/bin/env python3
"""Soak: many real VORBEX transfers through nullmodem, in parallel, each in
a folder and on a cable of its own, with bit errors, hang-ups, stalls,
signals, the DOS far side dos-peer as one side, and full disks; prints one
table of outcomes per case kind and lists every bad run with the command
that makes it again. Exits 1 when any run is bad.

Start it through tools/soak.sh, which builds the programs first."""

import argparse
import concurrent.futures
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

import cases
import table
import transfer
import verdict

# Runs per kind by default: 100 transfers per noise level, 100 hang-ups,
# 60 signals; 40 files of frames, whose runs are longer (a stall of up to
# 2.5 s and a resend each, a third of them at 9600 baud) and nearly all
# meet what they test; 40 against the DOS far side, whose runs are as long
# (a third at 2400 baud, a window drawn for up to 0.8 s, a DOS side that
# may wait 5 s before the soak stops it); the disk cases are cheaper in
# variety.
DEFAULT_RUNS = {"noise-1e-5": 100, "noise-1e-4": 100, "noise-1e-3": 100, "hangup": 100,
                "signal": 60, "frames": 40, "dos-peer": 40, "disk-full": 40, "create-fail": 20}
QUICK_RUNS = 3


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="tools/soak.sh",
        description="Many VORBEX transfers through nullmodem; a table of outcomes per case kind.",
        epilog="Bounds: " + transfer.Bounds.text() + ".")
    # tools/soak.sh passes the build folder itself: not an option for its user.
    parser.add_argument("--bin", required=True, help=argparse.SUPPRESS)
    parser.add_argument("--runs", type=int, help="runs per case kind (default: " +
                        ", ".join(f"{k} {n}" for k, n in DEFAULT_RUNS.items()) + f"; --quick: {QUICK_RUNS})")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="runs at once (default: the cores it may use)")
    parser.add_argument("--case", help="only this kind: " + ", ".join(DEFAULT_RUNS))
    parser.add_argument("--seed", type=int, help="seed of the first run of each kind (with --case alone: "
                        "just that run); default 1 with --quick, else from the clock")
    parser.add_argument("--quick", action="store_true", help=f"{QUICK_RUNS} runs of each kind")
    parser.add_argument("--keep", action="store_true", help="keep the folders of bad runs")
    parser.add_argument("--json", help="also write the table and every run as JSON")
    return parser.parse_args(argv)


def schedule(args, makers):
    """(kind, seed) of every run, kinds interleaved so each is spread over time."""
    kinds = [args.case] if args.case else list(makers)
    if args.case and args.case not in makers:
        sys.exit(f"soak: unknown or unavailable case kind {args.case!r}; have: {', '.join(makers)}")
    single = args.case is not None and args.seed is not None and args.runs is None
    base = args.seed if args.seed is not None else (1 if args.quick else int(time.time()) % 1000000)
    counts = {k: 1 if single else args.runs or (QUICK_RUNS if args.quick else DEFAULT_RUNS[k]) for k in kinds}
    order = []
    for index in range(max(counts.values())):
        order += [(kind, base + index) for kind in kinds if index < counts[kind]]
    return kinds, order


def one_run(makers, bin_dir, work_dir, kind, seed, keep, stop_event):
    plan = cases.make_plan(makers, kind, seed)
    run_dir = os.path.join(work_dir, f"{kind}-{seed}")
    os.makedirs(run_dir)
    try:
        result = transfer.Run(plan, bin_dir, run_dir, stop_event).carry_out()
    except KeyboardInterrupt:
        raise
    except Exception as error:  # a run the soak could not carry out is reported, never dropped
        result = {"category": verdict.CRASH, "reasons": [f"soak could not carry out the run: {error!r}"]}
    result.update(kind=kind, seed=seed, plan=plan.describe())
    if keep and result["category"] in verdict.BAD:
        result["kept"] = run_dir
    else:
        shutil.rmtree(run_dir, ignore_errors=True)
    return result


def run_all(args, makers, order, work_dir, stop_event):
    results = []
    bin_dir = os.path.abspath(args.bin)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(one_run, makers, bin_dir, work_dir, kind, seed, args.keep, stop_event)
                   for kind, seed in order]
        try:
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                result = future.result()
                results.append(result)
                mark = "BAD " if result["category"] in verdict.BAD else ""
                print(f"[{done}/{len(order)}] {result['kind']} seed {result['seed']}: {mark}{result['category']}",
                      file=sys.stderr, flush=True)
        except BaseException:
            stop_event.set()
            transfer.Processes.kill_all()
            for future in futures:
                future.cancel()
            raise
    return results


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv):
    args = parse_args(argv)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupt)
    work_dir = tempfile.mkdtemp(prefix="vorbex-soak-")
    stop_event = threading.Event()
    try:
        has_dos_peer = os.access(os.path.join(args.bin, "tools", "dos-peer"), os.X_OK)
        makers, notes = cases.kinds(os.geteuid() == 0, transfer.tmpfs_works(work_dir), has_dos_peer)
        kinds, order = schedule(args, makers)
        print(f"soak: {len(order)} runs, {args.jobs} at once, in {work_dir}", file=sys.stderr, flush=True)
        results = run_all(args, makers, order, work_dir, stop_event)
    except KeyboardInterrupt:
        stop_event.set()
        transfer.Processes.kill_all()
        print("soak: interrupted; every process stopped and every tmpfs unmounted", file=sys.stderr)
        return 130
    finally:
        transfer.Processes.kill_all()
        if not args.keep or not any(os.scandir(work_dir)):
            shutil.rmtree(work_dir, ignore_errors=True)
    print(table.render(results, kinds, notes, transfer.Bounds.text()))
    if args.json:
        table.write_json(args.json, results, kinds, notes, transfer.Bounds.text())
    return 1 if table.bad_runs(results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
