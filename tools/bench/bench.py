#!/usr/bin/env python3
"""Benchmark of VORBEX against the bare stop-and-wait pair (the limit row)
and ZMODEM (lrzsz's sz and rz) over the virtual null-modem cable: line
efficiency, fixed cost, CPU and memory of each side, under each of the
cable's delivery models.

Every run gets a fresh cable (nullmodem with the case's baud rate, latency
and delivery model) and a fresh receive directory; the receiver starts
first, the sender after it; each side's CPU time and peak memory are its
own, as wait4 reports them to a small launcher (launch.cpp); the line span
comes from the cable's --stats JSON, and so does each block's turnaround
(blockphase.py). The tools take turns within each repetition (VORBEX, the
baseline build, limit, ZMODEM, ZMODEM -8, VORBEX, ...) so that a slow spell
of the machine hits all of them alike. A loaded case runs the same under
four busy loops that the benchmark starts for that case and stops after it.
"""

import argparse
import blockphase
import filecmp
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import figures
import report

# (baud, latency_ms, delivery, loaded): the FIFO model with the whole file
# and every tool; the other models at both rates with the shorter file and
# without sz -8; with --load, the FIFO model at both rates under a
# background load.
QUIET_CASES = [(115200, 0, figures.FIFO, False), (921600, 0, figures.FIFO, False)]
LATENCY_CASES = [(115200, 20, figures.FIFO, False)]
LOADED_CASES = [(115200, 0, figures.FIFO, True), (921600, 0, figures.FIFO, True)]
MODEL_CASES = [(baud, 0, model, False) for model in figures.DELIVERY_MODELS[1:] for baud in (115200, 921600)]
BUSY_LOOPS = 4
# A busy loop that ends by itself when the benchmark that started it is gone,
# however the benchmark ended.
BUSY_LOOP = ("import os, sys\n"
             "parent = int(sys.argv[1])\n"
             "while os.getppid() == parent:\n"
             "    for _ in range(100000):\n"
             "        pass\n")
FIFO_ONLY_TOOLS = (figures.ZMODEM_8K,)
FILE_NAME = "BENCH.BIN"
QUIET_LINE_S = 10.0


class Child:
    """A program started through the launcher, which reports the program's own
    CPU time and peak memory; the launcher is waited for in a thread of its
    own, so that the exit time is taken when the program exits."""

    launcher = None  # path of bench-launch, set by main
    started_children = []  # so that an interrupted benchmark leaves nothing running

    def __init__(self, argv, cwd, report_path, env=None, stdin=None, stdout=None, stderr=None):
        self.report_path = report_path
        self.started = time.monotonic()
        self.proc = subprocess.Popen([Child.launcher, report_path] + argv, cwd=cwd, env=env, stdin=stdin,
                                     stdout=stdout, stderr=stderr, start_new_session=True)
        self.ended = None
        self.exit_code = None
        self._done = threading.Event()
        Child.started_children.append(self)
        threading.Thread(target=self._reap, daemon=True).start()

    def _reap(self):
        self.exit_code = self.proc.wait()
        self.ended = time.monotonic()
        self._done.set()

    def wait_until(self, deadline):
        return self._done.wait(max(0.0, deadline - time.monotonic()))

    def signal(self, number):
        """To the program and its launcher (the launcher ignores SIGTERM)."""
        if not self._done.is_set():
            try:
                os.killpg(self.proc.pid, number)
            except ProcessLookupError:
                pass

    def side(self):
        """The program's figures, or None when its launcher was killed."""
        try:
            with open(self.report_path) as f:
                code, user_s, system_s, maxrss_kib, wakes = f.read().split()
        except (OSError, ValueError):
            return None
        return {"cpu_s": float(user_s) + float(system_s), "life_s": self.ended - self.started,
                "maxrss_kib": int(maxrss_kib), "wakes": int(wakes), "exit_code": int(code)}


class BackgroundLoad:
    """BUSY_LOOPS busy loops at nice 0 (`nice -n 0`), each keeping a core
    busy, for the length of a loaded case."""

    running = []  # so that the benchmark stops them however it ends

    def __init__(self):
        BackgroundLoad.running.append(self)
        self.loops = [subprocess.Popen(["nice", "-n", "0", sys.executable, "-c", BUSY_LOOP, str(os.getpid())],
                                       stdin=subprocess.DEVNULL, start_new_session=True)
                      for _ in range(BUSY_LOOPS)]

    def stop(self):
        for loop in self.loops:
            if loop.poll() is None:
                loop.kill()
        for loop in self.loops:
            loop.wait()


def build_launcher(binary_dir):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launch.cpp")
    target = os.path.join(binary_dir, "bench-launch")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        subprocess.run([os.environ.get("CXX", "c++"), "-O2", "-o", target, source], check=True)
    return target


def read_line_stats(path):
    """The cable's figures per direction ("a_to_b", "b_to_a"): bytes, and the
    times of the first and the last byte in seconds, and of the first byte
    after the direction's last pause of half a second or more. The cable's own schedule
    (when each byte was due at the far side) is exact per byte; the times it
    actually wrote them are batch times, used only if no schedule is there.
    Also each block's turnaround from the cable's timeline, under "blocks"."""
    with open(path) as f:
        raw = json.load(f)
    directions = {}
    if "timeline" in raw["a_to_b"]:
        directions["blocks"] = blockphase.block_turnarounds(raw["a_to_b"]["timeline"], raw["b_to_a"]["timeline"])
    for name in ("a_to_b", "b_to_a"):
        d = raw[name]
        first = d.get("scheduled_first_ns", d["first_ns"])
        last = d.get("scheduled_last_ns", d["last_ns"])
        resume = d.get("scheduled_resume_ns", first)
        directions[name] = {"bytes": d["bytes"], "first_s": first / 1e9, "last_s": last / 1e9,
                            "resume_s": resume / 1e9}
    return directions


class Cable:
    """nullmodem between two links in the run directory, stopped by SIGTERM,
    after which it writes its stats."""

    def __init__(self, binary, run_dir, baud, latency_ms, delivery=figures.FIFO):
        self.end_a = os.path.join(run_dir, "com-a")
        self.end_b = os.path.join(run_dir, "com-b")
        self.stats_path = os.path.join(run_dir, "line-stats.json")
        argv = [binary, "--baud", str(baud), "--link", self.end_a, self.end_b, "--stats", self.stats_path]
        if delivery != figures.FIFO:
            argv += ["--delivery", delivery]
        if latency_ms:
            argv += ["--latency-ms", str(latency_ms)]
        self.log = open(os.path.join(run_dir, "nullmodem.out"), "wb")
        self.child = Child(argv, run_dir, os.path.join(run_dir, "nullmodem.usage"),
                           stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.end_a) and os.path.exists(self.end_b)):
            if time.monotonic() > deadline or self.child.wait_until(time.monotonic() + 0.02):
                self.stop()
                raise RuntimeError(f"nullmodem did not make its links (see {self.log.name})")

    def stop(self):
        self.child.signal(signal.SIGTERM)
        if not self.child.wait_until(time.monotonic() + 10):
            self.child.signal(signal.SIGKILL)
            self.child.wait_until(time.monotonic() + 5)
        self.log.close()
        return read_line_stats(self.stats_path) if os.path.exists(self.stats_path) else None


def open_line(path):
    """One end of the cable, opened for lrzsz's standard input and output."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    lflag = termios.tcgetattr(fd)[3]
    if lflag & (termios.ICANON | termios.ECHO | termios.ISIG):
        os.close(fd)
        raise RuntimeError(f"{path} is not raw")
    return fd


def start_side(tool, role, binary_dirs, line, cwd, log, file_bytes):
    """Starts one side of a run: role is "receiver" or "sender". Its figures
    go to ROLE.usage beside cwd. The baseline's vorbex is in
    binary_dirs["baseline"], everything else in binary_dirs["main"]."""
    baseline_dir, binary_dir = binary_dirs.get("baseline"), binary_dirs["main"]
    report_path = os.path.join(os.path.dirname(cwd), f"{role}.usage")
    if tool == figures.LIMIT:
        argv = [os.path.join(binary_dir, "tools", "stopwait-limit"), "receive" if role == "receiver" else "send",
                line, str(file_bytes)]
        return Child(argv, cwd, report_path, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    if tool in (figures.VORBEX, figures.BASELINE):
        env = dict(os.environ, VORBEX_COM1=line)
        mode = "R1" if role == "receiver" else "S1"
        program = os.path.join(baseline_dir if tool == figures.BASELINE else binary_dir, "vorbex")
        return Child([program, mode, FILE_NAME], cwd, report_path, env=env,
                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    fd = open_line(line)
    try:
        if role == "receiver":
            argv = ["rz", "-y"]
        else:
            argv = ["sz"] + (["-8"] if tool == figures.ZMODEM_8K else []) + [FILE_NAME]
        return Child(argv, cwd, report_path, stdin=fd, stdout=fd, stderr=log)
    finally:
        os.close(fd)


def time_limit_s(file_bytes, baud, latency_ms):
    """Generous: three times the bare line time plus the synchronisation."""
    line_s = file_bytes / figures.characters_per_second(baud)
    per_block_wait_s = (file_bytes / figures.BLOCK_DATA_BYTES) * 2 * latency_ms / 1000
    return 60 + 3 * (line_s + per_block_wait_s)


def one_run(tool, case, source, binary_dirs, work_dir, index):
    baud, latency_ms, delivery, loaded = case
    name = "".join(c for c in tool if c.isalnum() or c == "-")
    run_dir = os.path.join(work_dir, f"{index:03d}-{name}-{baud}-{latency_ms}-{delivery}" + ("-loaded" * loaded))
    send_dir, recv_dir = os.path.join(run_dir, "send"), os.path.join(run_dir, "recv")
    os.makedirs(send_dir)
    os.makedirs(recv_dir)
    os.link(source, os.path.join(send_dir, FILE_NAME))
    file_bytes = os.path.getsize(source)
    run = {"tool": tool, "baud": baud, "latency_ms": latency_ms, "delivery": delivery, "loaded": loaded,
           "file_bytes": file_bytes, "ok": False, "problem": None, "span_s": None, "wall_s": None,
           "load_average": os.getloadavg()[0]}

    try:
        cable = Cable(os.path.join(binary_dirs["main"], "tools", "nullmodem"), run_dir, baud, latency_ms, delivery)
    except (OSError, RuntimeError) as error:
        run["problem"] = f"cable: {error}"
        run["run_dir"] = run_dir
        return run
    sides = {}
    with open(os.path.join(run_dir, "receiver.out"), "wb") as recv_log, \
            open(os.path.join(run_dir, "sender.out"), "wb") as send_log:
        try:
            sides["receiver"] = start_side(tool, "receiver", binary_dirs, cable.end_b, recv_dir, recv_log, file_bytes)
            sides["sender"] = start_side(tool, "sender", binary_dirs, cable.end_a, send_dir, send_log, file_bytes)
        except (OSError, RuntimeError) as error:  # fails this run only
            run["problem"] = f"start: {error}"
        deadline = time.monotonic() + time_limit_s(file_bytes, baud, latency_ms)
        if run["problem"] is None and not all(c.wait_until(deadline) for c in sides.values()):
            run["problem"] = "time limit exceeded, killed"
        if run["problem"] is not None:
            for c in sides.values():
                c.signal(signal.SIGKILL)
            for c in sides.values():
                c.wait_until(time.monotonic() + 10)
    line = cable.stop()
    run["cable"] = cable.child.side()

    for role, child in sides.items():
        run[role] = child.side()
    if run["problem"] is None and not all(run[role] for role in sides):
        run["problem"] = "a launcher wrote no figures"
    stall = line is not None and figures.zmodem_end_stall(tool, line["a_to_b"], line["b_to_a"])
    received = os.path.join(recv_dir, FILE_NAME)
    if run["problem"] is None:
        last_exit = sides["sender"].ended if stall else max(c.ended for c in sides.values())
        run["wall_s"] = last_exit - sides["sender"].started
        run["end_stall"] = stall
        codes = {role: run[role]["exit_code"] for role in sides}
        if any(codes.values()):
            run["problem"] = f"exit codes {codes}"
        elif tool != figures.LIMIT and (not os.path.exists(received)
                                        or not filecmp.cmp(source, received, shallow=False)):
            run["problem"] = "received file differs from the original"
        elif line is None:
            run["problem"] = "nullmodem wrote no stats"
    if line is not None:
        run["blocks"] = line.pop("blocks", None)
        run["line"] = line
        run["span_s"] = figures.line_span_s(line["a_to_b"], line["b_to_a"], sender_only=stall)
        if run["span_s"] is None and run["problem"] is None:
            run["problem"] = "the sender put nothing on the line"
    run["ok"] = run["problem"] is None
    run["run_dir"] = run_dir
    return run


def quiet_line(binary_dir, work_dir, seconds):
    """A VORBEX receiver left alone on a silent line: its CPU per wall second."""
    run_dir = os.path.join(work_dir, "quiet-line")
    recv_dir = os.path.join(run_dir, "recv")
    os.makedirs(recv_dir)
    cable = Cable(os.path.join(binary_dir, "tools", "nullmodem"), run_dir, 115200, 0)
    with open(os.path.join(run_dir, "receiver.out"), "wb") as log:
        child = start_side(figures.VORBEX, "receiver", {"main": binary_dir}, cable.end_b, recv_dir, log, 0)
        ended_early = child.wait_until(time.monotonic() + seconds)
        child.signal(signal.SIGTERM)
        if not child.wait_until(time.monotonic() + 10):
            child.signal(signal.SIGKILL)
            child.wait_until(time.monotonic() + 5)
    cable.stop()
    side = child.side()
    if side is None:
        return {"wall_s": None, "cpu_s": None, "share": None, "problem": "the launcher wrote no figures"}
    # A receiver that gave up by itself (no carrier, say) never waited: no figure.
    return {"wall_s": side["life_s"], "cpu_s": side["cpu_s"],
            "share": None if ended_early else figures.cpu_share(side),
            "problem": f"ended by itself with exit code {side['exit_code']}" if ended_early else None,
            "exit_code": side["exit_code"], "run_dir": run_dir}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="release build directory (vorbex, tools/nullmodem)")
    parser.add_argument("--quick", action="store_true", help="one repetition of 256 KiB")
    parser.add_argument("--repetitions", type=int, help="runs per tool and case (default 3)")
    parser.add_argument("--size-kib", type=int, help="file size under the FIFO model (default 1024)")
    parser.add_argument("--model-size-kib", type=int, default=256,
                        help="file size under the other delivery models (default 256)")
    parser.add_argument("--models", default=",".join(figures.DELIVERY_MODELS),
                        help="comma-separated subset of: " + ", ".join(figures.DELIVERY_MODELS))
    parser.add_argument("--tools", default=",".join(figures.TOOLS),
                        help="comma-separated subset of: " + ", ".join(figures.TOOLS))
    parser.add_argument("--load", action="store_true",
                        help=f"add the 115200 and 921600 cases under {BUSY_LOOPS} busy loops at nice 0")
    parser.add_argument("--no-latency", action="store_true", help="leave out the case with 20 ms latency")
    parser.add_argument("--baseline-bin",
                        help="another build's directory: its vorbex runs as the row \"" + figures.BASELINE
                        + "\", interleaved with VORBEX and the limit row")
    parser.add_argument("--json", help="where to write the figures (default BIN/bench.json)")
    parser.add_argument("--keep", action="store_true", help="keep the run directories")
    args = parser.parse_args()

    repetitions = args.repetitions or (1 if args.quick else 3)
    file_bytes = (args.size_kib or (256 if args.quick else 1024)) * 1024
    tools = [t.strip() for t in args.tools.split(",") if t.strip()]
    unknown = [t for t in tools if t not in figures.TOOLS]
    if unknown:
        parser.error(f"unknown tool(s): {', '.join(unknown)}")
    binary_dirs = {"main": os.path.abspath(args.bin)}
    if args.baseline_bin:
        binary_dirs["baseline"] = os.path.abspath(args.baseline_bin)
        if not os.access(os.path.join(binary_dirs["baseline"], "vorbex"), os.X_OK):
            parser.error(f"no vorbex in {args.baseline_bin}")
        # Right after VORBEX, so that the two builds run back to back.
        at = tools.index(figures.VORBEX) + 1 if figures.VORBEX in tools else 0
        tools.insert(at, figures.BASELINE)
    models = [m.strip() for m in args.models.split(",") if m.strip()]
    unknown = [m for m in models if m not in figures.DELIVERY_MODELS]
    if unknown:
        parser.error(f"unknown delivery model(s): {', '.join(unknown)}")
    fifo_cases = QUIET_CASES + ([] if args.no_latency else LATENCY_CASES) + (LOADED_CASES if args.load else [])
    cases = [c for c in fifo_cases + MODEL_CASES if c[2] in models]
    model_bytes = min(file_bytes, args.model_size_kib * 1024)
    binary_dir = binary_dirs["main"]
    json_path = args.json or os.path.join(binary_dir, "bench.json")

    Child.launcher = build_launcher(binary_dir)
    work_dir = tempfile.mkdtemp(prefix="vorbex-bench-")
    sources = {}
    for size in sorted({file_bytes, model_bytes}):
        sources[size] = os.path.join(work_dir, f"source-{size}", FILE_NAME)
        os.makedirs(os.path.dirname(sources[size]))
        with open(sources[size], "wb") as f:
            f.write(os.urandom(size))
    source_of = {case: sources[file_bytes if case[2] == figures.FIFO else model_bytes] for case in cases}

    # A stop request ends the benchmark as Ctrl-C does, through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return benchmark(args, tools, cases, source_of, repetitions, binary_dirs, json_path, work_dir)
    finally:
        for child in Child.started_children:
            child.signal(signal.SIGKILL)
        for load in BackgroundLoad.running:
            load.stop()


def tools_of(case, tools):
    return [t for t in tools if case[2] == figures.FIFO or t not in FIFO_ONLY_TOOLS]


def run_case(case, tools, source, repetitions, binary_dirs, work_dir, runs):
    baud, latency_ms, delivery, loaded = case
    load = BackgroundLoad() if loaded else None
    try:
        for repetition in range(repetitions):
            for tool in tools_of(case, tools):
                run = one_run(tool, case, source, binary_dirs, work_dir, len(runs))
                runs.append(run)
                eff = figures.line_efficiency(run["file_bytes"], run["span_s"], baud)
                state = "ok" if run["ok"] else f"FAILED ({run['problem']}; see {run['run_dir']})"
                print(f"{figures.case_label(baud, latency_ms, delivery, loaded)}, {tool}, run {repetition + 1}: "
                      f"wall {report.number(run['wall_s'], 2)} s, line eff {report.percent(eff)}, {state}",
                      file=sys.stderr, flush=True)
    finally:
        if load is not None:
            load.stop()
            BackgroundLoad.running.remove(load)


def benchmark(args, tools, cases, source_of, repetitions, binary_dirs, json_path, work_dir):
    runs = []
    for case in cases:
        run_case(case, tools, source_of[case], repetitions, binary_dirs, work_dir, runs)

    summaries = []
    for case in cases:
        baud, latency_ms, delivery, loaded = case
        summary = {}
        for tool in tools_of(case, tools):
            theirs = [r for r in runs if r["tool"] == tool and (r["baud"], r["latency_ms"], r["delivery"],
                                                                r["loaded"]) == case]
            summary[tool] = figures.summarise(theirs)
            summary[tool]["block_phase"] = blockphase.summarise(
                [b for r in theirs if r["ok"] for b in (r.get("blocks") or [])])
        summaries.append({"baud": baud, "latency_ms": latency_ms, "delivery": delivery, "loaded": loaded,
                          "summary": summary, "file_bytes": os.path.getsize(source_of[case]),
                          "ceiling": figures.stop_and_wait_ceiling(baud, latency_ms)})
    cases = summaries
    quiet = quiet_line(binary_dirs["main"], work_dir, QUIET_LINE_S) if figures.VORBEX in tools else None
    goals = figures.evaluate_goals(cases, quiet)
    sizes = sorted({c["file_bytes"] for c in cases})
    settings = {"file_bytes": sizes[-1], "model_file_bytes": sizes[0], "repetitions": repetitions, "tools": tools,
                "baseline_bin": binary_dirs.get("baseline"), "busy_loops": BUSY_LOOPS if args.load else 0,
                "load_average_at_end": os.getloadavg()}

    print(report.format_table(cases, quiet, goals, settings), end="")
    with open(json_path, "w") as f:
        json.dump({"settings": settings, "cases": cases, "quiet_line": quiet, "goals": goals, "runs": runs},
                  f, indent=2)
    print(f"\nFigures written to {json_path}")

    failed = [r for r in runs if not r["ok"]]
    if failed:
        print(f"{len(failed)} run(s) failed; their directories are under {work_dir}")
    elif args.keep:
        print(f"Run directories kept under {work_dir}")
    else:
        shutil.rmtree(work_dir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
