#!/usr/bin/env python3
"""Where each block's turnaround goes, step by step, measured from outside:
one transfer per tool over the virtual null-modem cable with both sides
under `perf record` (system calls and context switches, on the monotonic
clock the cable's timeline uses), then, per block, what each side did
between the moments the cable saw (blockphase.block_moments):

  receiver, from the block's last byte handed over to its verdict taken:
    wake       the last byte handed over -> the wait it arrived in returns
    to write   -> the file write begins (the reads of the last bytes, the
               ring, the CRC, the engine's checks)
    write      the file write itself
    to verdict -> the verdict's write begins
    verdict    the verdict's write itself
    to cable   -> the cable takes the verdict (the pseudo-terminal's hop and
               the cable's own wake)
  sender, from the verdict's first pair handed over to the next frame taken:
    wake, to write (the reads of the verdict, the next block's file read,
    its header and CRC), write (the first write of the next frame), to cable

and how many times each side slept and was woken in its window, and how
many system calls it made there. Within each frame (its first byte taken to
its last byte handed over): how often the cable took bytes from the
sender, how long the line stood idle between them because the sender had
not yet written the next ones, and how often the sender woke meanwhile. The tracing itself costs each system call
a few microseconds; the cable's own figures (bench.py) are the untraced
truth for the whole phase, these are for the split.
  tools/bench/turnaround.py --bin BUILD [--baud N] [--size-kib N] [--load]
                            [--tools VORBEX,limit] [--json FILE] [--keep]
Needs perf (Debian: linux-perf) and the right to trace (root, or
kernel.perf_event_paranoid <= 1).
"""

import argparse
import bisect
import collections
import itertools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import bench
import blockphase
import figures

# x86-64 system call numbers.
READ, WRITE = 0, 1
# The calls a program sleeps in: poll, select, nanosleep, clock_nanosleep,
# epoll_wait, pselect6, ppoll, epoll_pwait, epoll_pwait2.
WAITS = {7, 23, 35, 230, 232, 270, 271, 281, 441}
PERF_EVENTS = ["-e", "raw_syscalls:sys_enter", "-e", "raw_syscalls:sys_exit", "-e", "sched:sched_switch"]
# A write or read of at least this many bytes on a descriptor other than
# the line's is the file's.
FILE_IO_BYTES = 256


class Call:
    __slots__ = ("nr", "fd", "count", "enter_ns", "exit_ns", "slept")

    def __init__(self, nr, fd, count, enter_ns):
        self.nr, self.fd, self.count, self.enter_ns = nr, fd, count, enter_ns
        self.exit_ns = None
        self.slept = False


def parse_perf_script(text):
    """The system calls of a `perf script -F tid,time,event,trace --ns`
    listing, in the order they began, each with whether it slept."""
    open_calls = {}
    calls = []
    for line in text.splitlines():
        parts = line.split(None, 3)
        if len(parts) < 4:
            continue
        tid, stamp, event, rest = parts
        at_ns = int(round(float(stamp.rstrip(":")) * 1e9))
        if event == "raw_syscalls:sys_enter:":
            nr = int(rest.split()[1])
            args = rest[rest.index("(") + 1:rest.index(")")].split(", ")
            call = Call(nr, int(args[0], 16), int(args[2], 16), at_ns)
            open_calls[tid] = call
            calls.append(call)
        elif event == "raw_syscalls:sys_exit:":
            call = open_calls.pop(tid, None)
            if call is not None:
                call.exit_ns = at_ns
        elif event == "sched:sched_switch:" and ("prev_state=S" in rest or "prev_state=D" in rest):
            call = open_calls.get(tid)
            if call is not None:
                call.slept = True
    return [c for c in calls if c.exit_ns is not None]


def line_fd(calls, nr):
    """The line's descriptor: the one most used by calls of `nr`."""
    counts = collections.Counter(c.fd for c in calls if c.nr == nr)
    return counts.most_common(1)[0][0] if counts else None


def first(calls, test):
    return next((c for c in calls if test(c)), None)


def woken_at(calls, moment_ns):
    """The wait that was under way at `moment_ns` and the time it returned;
    (None, moment_ns) when the side was not waiting then."""
    wait = first(calls, lambda c: c.nr in WAITS and c.enter_ns <= moment_ns < c.exit_ns)
    return (wait, wait.exit_ns) if wait else (None, moment_ns)


def side_steps(calls, start_ns, end_ns, tty, write_test):
    """The steps of one side between start_ns (the cable handed it the bytes it
    waited for) and end_ns (the cable took its answer). write_test picks the
    write that answers: the receiver's verdict, the sender's next frame."""
    window = [c for c in calls if start_ns - 50_000_000 < c.enter_ns < end_ns]
    wait, awake_ns = woken_at(window, start_ns)
    answer = first(window, lambda c: c.enter_ns >= awake_ns and write_test(c))
    if answer is None:
        return None
    between = [c for c in window if awake_ns <= c.enter_ns < answer.enter_ns]
    file_io = first(between, lambda c: c.fd != tty and c.count >= FILE_IO_BYTES and c.nr in (READ, WRITE))
    steps = {"wake_us": (awake_ns - start_ns) / 1e3}
    if file_io is not None:
        steps["to_file_us"] = (file_io.enter_ns - awake_ns) / 1e3
        steps["file_us"] = (file_io.exit_ns - file_io.enter_ns) / 1e3
        steps["to_answer_us"] = (answer.enter_ns - file_io.exit_ns) / 1e3
    else:
        steps["to_answer_us"] = (answer.enter_ns - awake_ns) / 1e3
    steps["answer_us"] = (answer.exit_ns - answer.enter_ns) / 1e3
    steps["to_cable_us"] = (end_ns - answer.exit_ns) / 1e3
    woken = [c for c in window if c.nr in WAITS and c.slept and start_ns < c.exit_ns <= answer.enter_ns]
    steps["wakes"] = len(woken)
    steps["calls"] = len(between)
    steps["calls_by_kind"] = collections.Counter(c.nr for c in between)
    return steps


def line_idle_within(timeline, start_ns, end_ns, char_ns):
    """(takes, idle ns, gaps) of the line within a frame: each time the cable
    took the sender's bytes after start_ns and before end_ns, the line had
    stood idle since the last byte taken before them was due, if it was due
    by then. That byte's due time is its write's, less a character time for
    each byte after it in the same write."""
    handed_upto = list(itertools.accumulate(entry[1] for entry in timeline["handed_over"]))
    takes = idle = gaps = 0
    taken_before = 0
    for at, count in timeline["taken"]:
        if start_ns < at < end_ns:
            takes += 1
            write = bisect.bisect_left(handed_upto, taken_before)
            if write < len(handed_upto):
                due = timeline["handed_over"][write][2] - (handed_upto[write] - taken_before) * char_ns
                if at > due:
                    idle += at - due
                    gaps += 1
        taken_before += count
    return takes, idle, gaps


def analyse(receiver_calls, sender_calls, moments, timeline_a_to_b, baud):
    recv_tty, send_tty = line_fd(receiver_calls, READ), line_fd(sender_calls, WRITE)
    blocks = []
    for index, (last_byte_ns, verdict_ns, delivered_ns, next_ns) in enumerate(moments):
        if index + 1 < len(moments):
            frame_end_ns = moments[index + 1][0]
            takes, idle_ns, gaps = line_idle_within(timeline_a_to_b, next_ns, frame_end_ns,
                                                    1e9 / figures.characters_per_second(baud))
            woken = [c for c in sender_calls if c.nr in WAITS and c.slept and next_ns < c.exit_ns < frame_end_ns]
            frame = {"takes": takes, "idle_us": idle_ns / 1e3, "gaps": gaps, "sender_wakes": len(woken)}
        else:
            frame = None
        receiver = side_steps(receiver_calls, last_byte_ns, verdict_ns, recv_tty,
                              lambda c: c.nr == WRITE and c.fd == recv_tty)
        sender = side_steps(sender_calls, delivered_ns, next_ns, send_tty,
                            lambda c: c.nr == WRITE and c.fd == send_tty)
        if receiver and sender:
            blocks.append({"receiver": receiver, "sender": sender, "next_frame": frame,
                           "verdict_line_us": (delivered_ns - verdict_ns) / 1e3,
                           "phase_us": (next_ns - last_byte_ns) / 1e3})
    return blocks


STEP_NAMES = [("wake_us", "wake"), ("to_file_us", "to file"), ("file_us", "file i/o"),
              ("to_answer_us", "to write"), ("answer_us", "write"), ("to_cable_us", "to cable"),
              ("wakes", "wakes"), ("calls", "calls")]
SYSCALL_NAMES = {0: "read", 1: "write", 7: "poll", 16: "ioctl", 17: "pread64", 18: "pwrite64", 232: "epoll_wait",
                 233: "epoll_ctl", 271: "ppoll", 281: "epoll_pwait", 441: "epoll_pwait2", 35: "nanosleep",
                 230: "clock_nanosleep", 8: "lseek", 74: "fsync", 75: "fdatasync"}


def summarise(blocks):
    if not blocks:
        return None
    out = {"blocks": len(blocks)}
    for key in ("phase_us", "verdict_line_us"):
        values = [b[key] for b in blocks]
        out[key] = {"median": blockphase.percentile(values, 0.5), "p99": blockphase.percentile(values, 0.99)}
    for side in ("receiver", "sender"):
        out[side] = {}
        for key, _ in STEP_NAMES:
            values = [b[side][key] for b in blocks if key in b[side]]
            if values:
                out[side][key] = {"median": blockphase.percentile(values, 0.5),
                                  "p99": blockphase.percentile(values, 0.99),
                                  "mean": sum(values) / len(values)}
        kinds = collections.Counter()
        for b in blocks:
            kinds.update(b[side]["calls_by_kind"])
        out[side]["calls_per_block"] = {SYSCALL_NAMES.get(nr, str(nr)): round(n / len(blocks), 2)
                                        for nr, n in kinds.most_common()}
    frames = [b["next_frame"] for b in blocks if b["next_frame"]]
    if frames:
        out["frame"] = {key: {"median": blockphase.percentile([f[key] for f in frames], 0.5),
                              "p99": blockphase.percentile([f[key] for f in frames], 0.99),
                              "mean": sum(f[key] for f in frames) / len(frames)}
                        for key in ("takes", "idle_us", "gaps", "sender_wakes")}
    return out


def format_summary(label, s):
    if s is None:
        return [f"{label}: no blocks"]
    out = [f"{label}: {s['blocks']} blocks; phase median {s['phase_us']['median']:.0f} us, "
           f"p99 {s['phase_us']['p99']:.0f} us; verdict's line time median {s['verdict_line_us']['median']:.0f} us"]
    for side in ("receiver", "sender"):
        cells = []
        for key, name in STEP_NAMES:
            figure = s[side].get(key)
            if figure is None:
                continue
            if key in ("wakes", "calls"):
                cells.append(f"{name} {figure['mean']:.2f}")
            else:
                cells.append(f"{name} {figure['median']:.1f}/{figure['p99']:.0f}")
        out.append(f"  {side:8}  " + ", ".join(cells))
        out.append(f"  {'':8}  calls a block: " + ", ".join(f"{k} {v}" for k, v in s[side]["calls_per_block"].items()))
    frame = s.get("frame")
    if frame:
        out.append(f"  {'frame':8}  takes {frame['takes']['mean']:.1f}, line idle {frame['idle_us']['median']:.0f}/"
                   f"{frame['idle_us']['p99']:.0f} us in {frame['gaps']['mean']:.1f} gaps, "
                   f"sender wakes {frame['sender_wakes']['mean']:.1f}")
    return out


def traced(argv, data_path):
    return ["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", *PERF_EVENTS, "-o", data_path, "--", *argv]


def run_tool(tool, binary_dir, work_dir, source, baud):
    name = "".join(c for c in tool if c.isalnum())
    run_dir = os.path.join(work_dir, name)
    send_dir, recv_dir = os.path.join(run_dir, "send"), os.path.join(run_dir, "recv")
    os.makedirs(send_dir)
    os.makedirs(recv_dir)
    shutil.copy(source, os.path.join(send_dir, bench.FILE_NAME))
    file_bytes = os.path.getsize(source)
    cable = bench.Cable(os.path.join(binary_dir, "tools", "nullmodem"), run_dir, baud, 0)
    procs = []
    try:
        for role, end, cwd in (("receiver", cable.end_b, recv_dir), ("sender", cable.end_a, send_dir)):
            if tool == figures.LIMIT:
                argv = [os.path.join(binary_dir, "tools", "stopwait-limit"),
                        "receive" if role == "receiver" else "send", end, str(file_bytes)]
            else:
                argv = [os.path.join(binary_dir, "vorbex"), "R1" if role == "receiver" else "S1", bench.FILE_NAME]
            log = open(os.path.join(run_dir, f"{role}.out"), "wb")
            procs.append(subprocess.Popen(traced(argv, os.path.join(run_dir, f"{role}.perf")), cwd=cwd,
                                          env=dict(os.environ, VORBEX_COM1=end), stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
            time.sleep(0.3)  # the receiver first
        deadline = time.monotonic() + bench.time_limit_s(file_bytes, baud, 0)
        for proc in procs:
            proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        for proc in procs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        cable.stop()
    with open(cable.stats_path) as f:
        raw = json.load(f)
    moments = blockphase.block_moments(raw["a_to_b"]["timeline"], raw["b_to_a"]["timeline"])
    sides = {}
    for role in ("receiver", "sender"):
        listing = subprocess.run(["perf", "script", "-i", os.path.join(run_dir, f"{role}.perf"), "--ns",
                                  "-F", "tid,time,event,trace"], capture_output=True, text=True, check=True).stdout
        sides[role] = parse_perf_script(listing)
    return analyse(sides["receiver"], sides["sender"], moments, raw["a_to_b"]["timeline"], baud)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="release build directory")
    parser.add_argument("--baud", type=int, default=921600)
    parser.add_argument("--size-kib", type=int, default=256)
    parser.add_argument("--load", action="store_true", help=f"under {bench.BUSY_LOOPS} busy loops at nice 0")
    parser.add_argument("--tools", default=f"{figures.VORBEX},{figures.LIMIT}")
    parser.add_argument("--json", help="where to write the per-block steps")
    parser.add_argument("--keep", action="store_true", help="keep the run directories")
    args = parser.parse_args()
    if shutil.which("perf") is None:
        parser.error("perf is not installed (Debian: apt-get install linux-perf)")
    binary_dir = os.path.abspath(args.bin)
    bench.Child.launcher = bench.build_launcher(binary_dir)
    work_dir = tempfile.mkdtemp(prefix="vorbex-turnaround-")
    source = os.path.join(work_dir, bench.FILE_NAME)
    with open(source, "wb") as f:
        f.write(os.urandom(args.size_kib * 1024))
    load = bench.BackgroundLoad() if args.load else None
    results = {}
    try:
        for tool in [t.strip() for t in args.tools.split(",") if t.strip()]:
            results[tool] = run_tool(tool, binary_dir, work_dir, source, args.baud)
    finally:
        if load is not None:
            load.stop()
    print(f"{args.size_kib} KiB at {args.baud} baud{', loaded' if args.load else ''}, load average "
          f"{os.getloadavg()[0]:.2f}; per step median/p99 us, wakes and calls the mean per block:")
    for tool, blocks in results.items():
        print("\n".join(format_summary(tool, summarise(blocks))))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({tool: {"summary": summarise(blocks), "blocks": blocks} for tool, blocks in results.items()},
                      f, indent=1, default=dict)
    if args.keep:
        print(f"Run directories kept under {work_dir}")
    else:
        shutil.rmtree(work_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
