"""Each block's turnaround as the cable saw it: from the block's last byte
handed to the receiver to the next frame's first byte taken from the
sender, split into the receiver's turnaround (last data byte handed over
-> the verdict's first byte taken from the receiver), the verdict's own
line time (taken -> its first pair handed to the sender) and the sender's
turnaround (verdict handed over -> the next frame's first byte taken).

Beside the phase, each frame's own line time: from its first byte taken
from the sender to its last byte handed to the receiver, which a sender
that cannot keep the line busy within a frame stretches beyond the
frame's characters at the line rate.

The input is the timeline the cable writes with --stats: per direction,
"taken" ([at_ns, bytes] per read of a program's bytes) and "handed_over"
([at_ns, bytes, due_ns] per write to the far program). Pure functions; the
benchmark's runs call them on each run's stats.
"""

import bisect
import itertools

import figures

# A verdict is the receiver's first bytes after at least this much of a
# frame reached it since the previous verdict: a handshake's replies and the
# second pair of an answer, which crosses the next frame, are not verdicts.
MIN_FRAME_BYTES = figures.FRAME_BYTES // 2
# The sender goes on at the answer's first pair.
ANSWER_PAIR_BYTES = 2
PARTS = ("phase_us", "receiver_us", "verdict_us", "sender_us")
FRAME = "frame_us"
# Upper edges of the histogram's bins, in microseconds; the last bin is open.
HISTOGRAM_EDGES_US = (50, 100, 150, 200, 250, 300, 400, 500, 750, 1000, 2000, 5000)


def _verdicts(to_receiver, from_receiver):
    """(time the block's last byte was handed over, time the verdict was
    taken, bytes the receiver sent before the verdict) per verdict."""
    handed_at = [entry[0] for entry in to_receiver]
    found = []
    since_verdict_from = 0  # index into to_receiver after the previous verdict
    sent_before = 0
    for at, count in from_receiver:
        upto = bisect.bisect_left(handed_at, at)
        frame_bytes = sum(entry[1] for entry in to_receiver[since_verdict_from:upto])
        if frame_bytes >= MIN_FRAME_BYTES:
            found.append((handed_at[upto - 1], at, sent_before))
            since_verdict_from = upto
        sent_before += count
    return found


def block_moments(timeline_a_to_b, timeline_b_to_a):
    """Per block that has a next frame (the last block's verdict is followed
    by the end of the transfer, not a frame): the times in ns of its last
    byte handed to the receiver, its verdict taken from the receiver, the
    verdict's first pair handed to the sender and the next frame's first
    byte taken from the sender."""
    to_receiver = timeline_a_to_b["handed_over"]
    from_sender = [entry[0] for entry in timeline_a_to_b["taken"]]
    to_sender = timeline_b_to_a["handed_over"]
    handed_to_sender = list(itertools.accumulate(entry[1] for entry in to_sender))
    moments = []
    for last_byte_ns, verdict_ns, sent_before in _verdicts(to_receiver, timeline_b_to_a["taken"])[:-1]:
        pair = bisect.bisect_left(handed_to_sender, sent_before + ANSWER_PAIR_BYTES)
        if pair == len(to_sender):
            break
        delivered_ns = to_sender[pair][0]
        next_frame = bisect.bisect_left(from_sender, delivered_ns)
        if next_frame == len(from_sender):
            break
        moments.append((last_byte_ns, verdict_ns, delivered_ns, from_sender[next_frame]))
    return moments


def block_turnarounds(timeline_a_to_b, timeline_b_to_a):
    """One dict per block of block_moments, with PARTS in us, and FRAME for
    every block whose frame followed a verdict (all but the first)."""
    moments = block_moments(timeline_a_to_b, timeline_b_to_a)
    blocks = []
    for index, (last_byte_ns, verdict_ns, delivered_ns, next_ns) in enumerate(moments):
        block = {"phase_us": (next_ns - last_byte_ns) / 1e3, "receiver_us": (verdict_ns - last_byte_ns) / 1e3,
                 "verdict_us": (delivered_ns - verdict_ns) / 1e3, "sender_us": (next_ns - delivered_ns) / 1e3}
        if index > 0:
            block[FRAME] = (last_byte_ns - moments[index - 1][3]) / 1e3
        blocks.append(block)
    return blocks


def percentile(values, share):
    """Nearest rank: the smallest value with at least `share` of them at or below it."""
    if not values:
        return None
    ordered = sorted(values)
    rank = max(1, -(-int(round(share * 1e6)) * len(ordered) // 1_000_000))
    return ordered[rank - 1]


def histogram(values_us):
    """Counts per bin: one per edge of HISTOGRAM_EDGES_US (values below it and
    at or above the previous edge), then one for the rest."""
    counts = [0] * (len(HISTOGRAM_EDGES_US) + 1)
    for value in values_us:
        counts[bisect.bisect_right(HISTOGRAM_EDGES_US, value)] += 1
    return counts


def summarise(blocks):
    """Median and 99th percentile of each part over the blocks of one or more
    runs, and the histogram of the whole phase; None without blocks."""
    if not blocks:
        return None
    summary = {"blocks": len(blocks), "histogram_edges_us": list(HISTOGRAM_EDGES_US),
               "histogram": histogram([b["phase_us"] for b in blocks])}
    for part in PARTS + (FRAME,):
        values = [b[part] for b in blocks if part in b]
        summary[part] = {"median": percentile(values, 0.5), "p99": percentile(values, 0.99)} if values else None
    return summary
