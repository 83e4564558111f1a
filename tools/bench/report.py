"""The benchmark's plain-text table: one row per case and tool with the
medians, the stop-and-wait ceiling and the share of the limit row beside
each VORBEX row (and the baseline build's), then each block's turnaround
(median, 99th percentile and histogram), then the goals with what was
measured and whether each was met."""

import blockphase
import figures

COLUMNS = [
    ("case", 27), ("tool", 16), ("runs", 5), ("line eff", 9), ("ceiling", 8),
    ("/limit", 7), ("/ZMODEM", 8), ("/ZM -8", 7), ("wall s", 7), ("span s", 7), ("fixed s", 8),
    ("CPU send", 15), ("CPU recv", 15), ("wakes/blk", 11), ("mem send", 9), ("mem recv", 9),
]


def percent(value, digits=2):
    return "-" if value is None else f"{value * 100:.{digits}f} %"


def number(value, digits):
    return "-" if value is None else f"{value:.{digits}f}"


def _cpu(side):
    if side["cpu_s"] is None:
        return "-"
    return f"{side['cpu_s']:.2f} s {percent(side['cpu_share'], 1)}"


def _wakes(summary):
    send, recv = summary["sender"].get("wakes_per_block"), summary["receiver"].get("wakes_per_block")
    if send is None or recv is None:
        return "-"
    return f"{send:.0f} / {recv:.0f}"


def _mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f} MiB"


def _line(cells):
    return "  ".join(text.ljust(width) if i < 2 else text.rjust(width)
                     for i, (text, (_, width)) in enumerate(zip(cells, COLUMNS))).rstrip()


def format_measured(goal):
    value, unit = goal["measured"], goal["unit"]
    if value is None:
        return "no figure"
    if unit == "percent":
        return percent(value, 3 if value < 0.01 else 2)
    if unit == "ratio":
        return f"{value:.4f}"
    if unit == "s":
        return f"{value:.2f} s"
    return _mib(value)


def _label(case):
    return figures.case_label(case["baud"], case["latency_ms"], case.get("delivery", figures.FIFO),
                              case.get("loaded", False))


def _median_p99(part):
    return f"{part['median']:.0f} / {part['p99']:.0f}"


PHASE_COLUMNS = [("case", 27), ("tool", 16), ("blocks", 6), ("phase", 11), ("receiver", 11), ("verdict", 11),
                 ("sender", 11), ("vs limit", 9), ("frame", 13), ("stretch", 8)]


def format_block_phase(cases):
    """The turnaround table and the histogram of the whole phase; no lines
    when no run had a timeline."""
    rows = [(case, tool, s["block_phase"]) for case in cases for tool, s in case["summary"].items()
            if s.get("block_phase")]
    if not rows:
        return []

    def line(cells):
        return "  ".join(text.ljust(width) if i < 2 else text.rjust(width)
                         for i, (text, (_, width)) in enumerate(zip(cells, PHASE_COLUMNS))).rstrip()

    out = ["Block phase per block, median / 99th percentile in us: a block's last byte handed to the receiver",
           "to the next frame's first byte taken from the sender (phase) = the receiver's turnaround (to its",
           "verdict's first byte reaching the cable) + the verdict's line time (to its first pair handed to the",
           "sender) + the sender's turnaround (to the next frame's first byte reaching the cable); vs limit:",
           "the median phase less the limit row's in the same case. frame: a frame's first byte taken from",
           "the sender to its last byte handed to the receiver; stretch: its median less the 2054 characters'",
           "line time (what the sender lost within the frame, by not keeping the line busy).", ""]
    out.append(line([name for name, _ in PHASE_COLUMNS]))
    out.append("-" * len(out[-1]))
    previous = None
    for case, tool, phase in rows:
        limit = case["summary"].get(figures.LIMIT, {}).get("block_phase")
        excess = (f"{phase['phase_us']['median'] - limit['phase_us']['median']:+.0f}"
                  if limit and tool != figures.LIMIT else "-")
        frame = phase.get(blockphase.FRAME)
        ideal_us = figures.FRAME_BYTES / figures.characters_per_second(case["baud"]) * 1e6
        out.append(line([_label(case) if case is not previous else "", tool, str(phase["blocks"]),
                         *(_median_p99(phase[part]) for part in blockphase.PARTS), excess,
                         _median_p99(frame) if frame else "-",
                         f"{frame['median'] - ideal_us:+.0f}" if frame else "-"]))
        previous = case
    edges = blockphase.HISTOGRAM_EDGES_US
    bins = [f"<{edges[0]}"] + [f"{low}-" for low in edges]
    out += ["", "Histogram of the phase, blocks per bin (us; each bin from its edge to the next):", ""]
    out.append(f"{'case':27}  {'tool':16}" + "".join(f"{b:>7}" for b in bins))
    previous = None
    for case, tool, phase in rows:
        out.append(f"{_label(case) if case is not previous else '':27}  {tool:16}"
                   + "".join(f"{count:>7}" for count in phase["histogram"]))
        previous = case
    return out + [""]


def format_table(cases, quiet, goals, settings):
    sizes = f"{settings['file_bytes']} bytes of random data per run"
    if settings.get("model_file_bytes", settings["file_bytes"]) != settings["file_bytes"]:
        sizes += f" ({settings['model_file_bytes']} under the byte, trigger8 and usb1ms models)"
    out = [f"Line efficiency and CPU cost: {sizes}, {settings['repetitions']} run(s) per tool and case, "
           "medians of the good runs.", ""]
    out.append(_line([name for name, _ in COLUMNS]))
    out.append("-" * len(out[-1]))
    for case in cases:
        label = _label(case)
        for tool, s in case["summary"].items():
            is_vorbex = tool in (figures.VORBEX, figures.BASELINE)
            ceiling = figures.stop_and_wait_ceiling(case["baud"], case["latency_ms"]) if is_vorbex else None
            eff = s["line_efficiency"]
            against = {}
            for other in (figures.LIMIT, figures.ZMODEM, figures.ZMODEM_8K):
                theirs = case["summary"].get(other)
                against[other] = (figures.ratio(eff, theirs["line_efficiency"])
                                  if is_vorbex and theirs else None)
            out.append(_line([
                label, tool, f"{s['ok_runs']}/{s['runs']}" + ("*" if s["end_stalls"] else ""),
                percent(eff), percent(ceiling), number(against[figures.LIMIT], 4),
                number(against[figures.ZMODEM], 4), number(against[figures.ZMODEM_8K], 4),
                number(s["wall_s"], 2), number(s["span_s"], 2), number(s["fixed_cost_s"], 2),
                _cpu(s["sender"]), _cpu(s["receiver"]), _wakes(s),
                _mib(s["sender"]["maxrss_kib"]), _mib(s["receiver"]["maxrss_kib"]),
            ]))
            label = ""
        out.append("")
    stalls = [(case, tool, s) for case in cases for tool, s in case["summary"].items() if s["end_stalls"]]
    for case, tool, s in stalls:
        out.append(f"* {tool}, {_label(case)}: in {s['end_stalls']} of "
                   f"{s['ok_runs']} good run(s) rz waited for the sender's lost closing \"OO\".")
    if stalls:
        out += ["  sz writes \"OO\" and flushes its terminal at once; on a pseudo-terminal the drain before",
                "  the flush does not wait, so the two bytes are lost when the cable has not read them yet,",
                "  and rz waits 20 s or more for them. In those runs the line span ends with the sender's",
                "  last byte and the wall time with the sender's exit (where the \"OO\" would have ended them).",
                ""]
    out += format_block_phase(cases)
    if quiet is not None and quiet["problem"]:
        out += [f"Quiet line: no figure: the receiver {quiet['problem']}.", ""]
    elif quiet is not None:
        share = format_measured({"measured": quiet["share"], "unit": "percent"})
        out += [f"Quiet line: a VORBEX receiver waiting with no sender for {quiet['wall_s']:.1f} s used "
                f"{quiet['cpu_s']:.3f} CPU seconds, {share} of a core.", ""]
    out += [
        "line eff: file bytes / (line span x baud / 10); the line span runs from the sender's first byte",
        "  on the line to the last byte either side put on it, as the null-modem cable saw them.",
        "ceiling: stop-and-wait limit, 2048 / (2054 + 2 + 2 x latency x baud / 10) of the line rate.",
        "limit (sleeping): a bare stop-and-wait pair (tools/bench/stopwait_limit.cpp) with the same frames",
        "  and answers, poll and read, nothing else; /limit: VORBEX's line efficiency divided by its.",
        "fifo, byte, trigger8, usb1ms: how the cable hands bytes to the far program (nullmodem --delivery);",
        "  fifo when the case names none.",
        "/ZMODEM, /ZM -8: VORBEX's line efficiency divided by that of ZMODEM (defaults, sz -8).",
        "loaded: the case run under four busy loops at nice 0 that the benchmark starts for it.",
        f"{figures.BASELINE}: the vorbex of --baseline-bin, run interleaved with VORBEX and the limit row.",
        "wall: from the start of the second program to the exit of the later one; fixed = wall - span.",
        "  VORBEX's fixed cost includes its two 500 ms settling pauses of the port bring-up and restore:",
        "  they are part of its contract and stay, so they are shown here rather than taken off.",
        "CPU: user + system seconds of each side, and as a share of a core over that process's own run time.",
        "wakes/blk: times each side (sender / receiver) slept and was woken, per block of the file.",
        "mem: peak resident memory of each side.",
        "",
        "Goals:" if goals else "Goals: none (VORBEX was not run).",
    ]
    width = max((len(g["goal"]) for g in goals), default=0)
    for g in goals:
        out.append(f"  {g['goal'].ljust(width)}  {format_measured(g).rjust(10)}  {'met' if g['met'] else 'MISSED'}")
    return "\n".join(out) + "\n"
