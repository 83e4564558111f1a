"""Figures of the benchmark: what the runs measured, turned into the numbers
of the table, and the goals VORBEX is held against. Pure functions over plain
dicts; starting processes and reading their results is bench.py's job.

A run is a dict with: tool, baud, latency_ms, delivery, ok, file_bytes, span_s,
wall_s, and per side ("sender", "receiver") cpu_s, life_s, maxrss_kib and wakes.
"""

import statistics

BLOCK_DATA_BYTES = 2048
# SYN SYN, two length bytes, two CRC bytes, then the data.
FRAME_BYTES = 2 + 4 + BLOCK_DATA_BYTES
# The sender goes on at the receiver's first SYN pair; the second pair
# crosses the next frame on the other wire and costs no line time.
ANSWER_BYTES = 2
BITS_PER_CHARACTER = 10
# The port bring-up and the restore each wait 500 ms for the line to settle.
SETTLING_PAUSES_S = 1.0

VORBEX = "VORBEX"
# The bare stop-and-wait pair (stopwait-limit): the protocol's timing with
# sleeping waits and nothing else, the most a program of this kind reaches
# on the machine and cable of the same run.
LIMIT = "limit (sleeping)"
ZMODEM = "ZMODEM"
ZMODEM_8K = "ZMODEM -8"
TOOLS = (VORBEX, LIMIT, ZMODEM, ZMODEM_8K)
# A second build of VORBEX (bench.py --baseline-bin), to show a change
# before and after in one run.
BASELINE = "VORBEX baseline"

# How nullmodem hands the bytes to the far program (its --delivery).
FIFO = "fifo"
DELIVERY_MODELS = (FIFO, "byte", "trigger8", "usb1ms")


def characters_per_second(baud):
    return baud / BITS_PER_CHARACTER


def stop_and_wait_ceiling(baud, latency_ms):
    """Best line efficiency a one-block-at-a-time protocol can reach: each
    block waits for its answer, and with latency for the round trip too."""
    round_trip_chars = 2 * latency_ms / 1000 * characters_per_second(baud)
    return BLOCK_DATA_BYTES / (FRAME_BYTES + ANSWER_BYTES + round_trip_chars)


def transfer_start_s(sender_dir):
    """Where the transfer proper starts on the line: the sender's first byte
    after its last pause of half a second or more (VORBEX's handshake and
    its wait for a slow receiver end in one), else its first byte. What
    comes before is the transfer's fixed cost, as the process start is."""
    return sender_dir.get("resume_s", sender_dir["first_s"])


def line_span_s(sender_dir, receiver_dir, sender_only=False):
    """From the start of the transfer proper on the line to the last byte
    either side put on it (or the sender's last, with sender_only). Each
    direction is a dict with bytes, first_s, last_s and resume_s."""
    if sender_dir["bytes"] == 0:
        return None
    last = sender_dir["last_s"]
    if receiver_dir["bytes"] > 0 and not sender_only:
        last = max(last, receiver_dir["last_s"])
    return last - transfer_start_s(sender_dir)


def block_phase_span_s(sender_dir, receiver_dir):
    """From the sender's first byte to the receiver's last answer: the
    blocks and their verdicts, without what the sender puts on the line
    after the last verdict (VORBEX's end run of five EOT pairs 10 ms apart,
    which the bare pair has no counterpart of)."""
    if sender_dir["bytes"] == 0 or receiver_dir["bytes"] == 0:
        return None
    return receiver_dir["last_s"] - transfer_start_s(sender_dir)


def line_efficiency(file_bytes, span_s, baud):
    if not span_s or span_s <= 0:
        return None
    return file_bytes / (span_s * characters_per_second(baud))


def median_or_none(values):
    present = [v for v in values if v is not None]
    return statistics.median(present) if present else None


def cpu_share(side):
    return side["cpu_s"] / side["life_s"] if side["life_s"] > 0 else None


# rz answers the sender's closing frame and waits 10 s for the sender's "OO",
# up to three times. sz writes "OO" and at once flushes its terminal; on a
# pseudo-terminal the drain before that flush returns at once, so when the
# cable has not read the two bytes yet they are lost and rz waits 20 s or
# more. That is the pseudo-terminal, not the protocol (on a serial port the
# drain waits for the bytes to leave), so in such a run the line span ends
# with the sender's last byte and the wall time with the sender's exit, where
# they would have ended had the "OO" arrived (two characters later).
END_STALL_S = 5.0


def zmodem_end_stall(tool, sender_dir, receiver_dir):
    """The receiver kept talking long after the sender's last byte."""
    if tool not in (ZMODEM, ZMODEM_8K) or not sender_dir["bytes"] or not receiver_dir["bytes"]:
        return False
    return receiver_dir["last_s"] - sender_dir["last_s"] > END_STALL_S


def wakes_per_block(run, side):
    """How often a side went to sleep and was woken, per block of the file."""
    wakes = run[side].get("wakes")
    blocks = -(-run["file_bytes"] // BLOCK_DATA_BYTES)
    return wakes / blocks if wakes is not None and blocks else None


def summarise(runs):
    """Medians over the successful runs of one tool in one case."""
    good = [r for r in runs if r["ok"]]
    summary = {"runs": len(runs), "ok_runs": len(good),
               "end_stalls": sum(1 for r in good if r.get("end_stall"))}

    def med(pick):
        return median_or_none([pick(r) for r in good])

    summary["line_efficiency"] = med(lambda r: line_efficiency(r["file_bytes"], r["span_s"], r["baud"]))
    summary["block_phase_efficiency"] = med(
        lambda r: line_efficiency(r["file_bytes"], block_phase_span_s(r["line"]["a_to_b"], r["line"]["b_to_a"]),
                                  r["baud"]) if r.get("line") else None)
    summary["load_average"] = med(lambda r: r.get("load_average"))
    summary["wall_s"] = med(lambda r: r["wall_s"])
    summary["span_s"] = med(lambda r: r["span_s"])
    summary["fixed_cost_s"] = med(lambda r: r["wall_s"] - r["span_s"] if r["span_s"] is not None else None)
    for side in ("sender", "receiver"):
        summary[side] = {
            "cpu_s": med(lambda r: r[side]["cpu_s"]),
            "cpu_share": med(lambda r: cpu_share(r[side])),
            "maxrss_kib": med(lambda r: r[side]["maxrss_kib"]),
            "wakes_per_block": med(lambda r: wakes_per_block(r, side)),
        }
    return summary


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator


def _goal(text, measured, unit, holds):
    """unit: how to show the figure: "percent", "ratio", "s" or "KiB"."""
    return {"goal": text, "measured": measured, "unit": unit, "met": holds}


# VORBEX's line efficiency against the limit row of the same run, under the
# FIFO model: at least this share at each rate.
LIMIT_SHARE_FLOORS = {115200: 0.999, 921600: 0.998}
# CPU per side: at most this share of a core, under every model at 115200
# and under these models at 921600.
CPU_LIMIT_115200 = 0.02
CPU_LIMIT_921600 = 0.10
CPU_MODELS_921600 = (FIFO, "trigger8")
# Under the FIFO model (quiet or loaded) the tighter limits: rz itself uses
# about 1 % of a core at 921600.
FIFO_CPU_LIMITS = {115200: 0.015, 921600: 0.03}


def cpu_limit(baud, delivery):
    """The share of a core a side may use in a case, or None for no goal."""
    if delivery == FIFO:
        return FIFO_CPU_LIMITS[115200 if baud <= 115200 else 921600]
    if baud <= 115200:
        return CPU_LIMIT_115200
    return CPU_LIMIT_921600 if delivery in CPU_MODELS_921600 else None


def evaluate_goals(cases, quiet):
    """cases: list of dicts with baud, latency_ms, delivery and summary (tool
    -> summary); quiet: None when the quiet line was not measured, else a
    dict with share. A goal whose figure is missing (a failed run, a tool
    left out) counts as not met, so a broken run never passes for a good one."""
    goals = []

    def at_least(value, floor):
        return value is not None and value >= floor

    def at_most(value, ceiling):
        return value is not None and value <= ceiling

    def efficiency(case, tool, figure="line_efficiency"):
        theirs = case["summary"].get(tool)
        return theirs.get(figure) if theirs else None

    for case in cases:
        baud, latency, delivery = case["baud"], case["latency_ms"], case.get("delivery", FIFO)
        label = case_label(baud, latency, delivery, case.get("loaded", False))
        vorbex = case["summary"].get(VORBEX)
        if vorbex is None:
            continue
        eff = vorbex["line_efficiency"]
        if latency:
            ceiling = stop_and_wait_ceiling(baud, latency)
            goals.append(_goal(f"{label}: line efficiency within 1 % of the ceiling {ceiling:.2%}",
                               eff, "percent", at_least(eff, 0.99 * ceiling)))
        elif delivery == FIFO:
            floor = LIMIT_SHARE_FLOORS.get(baud, LIMIT_SHARE_FLOORS[921600])
            share = ratio(eff, efficiency(case, LIMIT))
            goals.append(_goal(f"{label}: line efficiency >= {floor:.1%} of the limit row", share, "ratio",
                               at_least(share, floor)))
            # The same over the block phase only, to tell what the blocks
            # cost from what the end run adds.
            phase = ratio(efficiency(case, VORBEX, "block_phase_efficiency"),
                          efficiency(case, LIMIT, "block_phase_efficiency"))
            goals.append(_goal(f"{label}: block phase (end run left out) >= {floor:.1%} of the limit row's",
                               phase, "ratio", at_least(phase, floor)))
            for other in (ZMODEM, ZMODEM_8K):
                lead = ratio(eff, efficiency(case, other))
                goals.append(_goal(f"{label}: line efficiency ahead of {other} (ratio)", lead, "ratio",
                                   lead is not None and lead > 1.0))
        if delivery == FIFO:
            fixed_limit = SETTLING_PAUSES_S + 0.3
            goals.append(_goal(f"{label}: fixed cost <= {fixed_limit:.1f} s", vorbex["fixed_cost_s"], "s",
                               at_most(vorbex["fixed_cost_s"], fixed_limit)))
        zmodem = case["summary"].get(ZMODEM)
        for side in ("sender", "receiver"):
            share = vorbex[side]["cpu_share"]
            limit = cpu_limit(baud, delivery)
            if limit is not None:
                goals.append(_goal(f"{label}: CPU of the {side} <= {limit * 100:.3g}% of a core", share,
                                   "percent", at_most(share, limit)))
            if baud <= 115200:
                # In CPU seconds for the same file: rz's own run time includes
                # its wait for a lost closing "OO" (see END_STALL_S), which
                # would make its share of a core look smaller than it is.
                seconds = vorbex[side]["cpu_s"]
                rz = zmodem["receiver"]["cpu_s"] if zmodem else None
                goals.append(_goal(f"{label}: CPU seconds of the {side} <= rz's", seconds, "s",
                                   rz is not None and at_most(seconds, rz)))
            mem = vorbex[side]["maxrss_kib"]
            goals.append(_goal(f"{label}: peak memory of the {side} < 8 MiB", mem, "KiB",
                               mem is not None and mem < 8 * 1024))
    if quiet is not None:
        goals.append(_goal("quiet line: waiting receiver CPU <= 0.5 % of a core", quiet["share"], "percent",
                           at_most(quiet["share"], 0.005)))
    return goals


def case_label(baud, latency_ms, delivery=FIFO, loaded=False):
    return (f"{baud} baud" + (f", {latency_ms} ms latency" if latency_ms else "")
            + (f", {delivery}" if delivery != FIFO else "") + (", loaded" if loaded else ""))
