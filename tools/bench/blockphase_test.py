"""Checks of the block-phase figures: python3 -m unittest discover -s tools/bench -p '*_test.py'"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blockphase  # noqa: E402
import figures  # noqa: E402

US = 1000  # nanoseconds


def transfer(blocks, receiver_us, verdict_us, sender_us, frame_us=2000, split_answer=False):
    """A cable's timeline of `blocks` frames after a handshake: each frame
    handed to the receiver in 16-byte writes over frame_us, the 4-byte
    answer taken receiver_us after its last byte, its pairs handed to the
    sender byte by byte within verdict_us, the next frame taken sender_us
    later; after the last answer an end run of two bytes."""
    a_to_b = {"taken": [], "handed_over": []}
    b_to_a = {"taken": [], "handed_over": []}
    t = 1_000 * US
    # Handshake: the receiver speaks first, the sender answers with a few bytes.
    b_to_a["taken"].append([t, 1])
    b_to_a["handed_over"].append([t + 10 * US, 1, t + 10 * US])
    a_to_b["taken"].append([t + 50 * US, 3])
    a_to_b["handed_over"].append([t + 60 * US, 3, t + 60 * US])
    t += 1_000 * US
    for block in range(blocks):
        a_to_b["taken"].append([t, figures.FRAME_BYTES])
        writes = -(-figures.FRAME_BYTES // 16)
        for i in range(writes):
            at = t + (i + 1) * frame_us * US // writes
            size = min(16, figures.FRAME_BYTES - 16 * i)
            a_to_b["handed_over"].append([at, size, at])
        last = t + frame_us * US
        verdict = last + receiver_us * US
        if split_answer:
            b_to_a["taken"] += [[verdict, 2], [verdict + 5 * US, 2]]
        else:
            b_to_a["taken"].append([verdict, 4])
        for i in range(4):
            at = verdict + (i + 1) * verdict_us * US // 2
            b_to_a["handed_over"].append([at, 1, at])
        t = verdict + verdict_us * US + sender_us * US
    a_to_b["taken"].append([t, 2])  # the end run
    a_to_b["handed_over"].append([t + 10 * US, 2, t + 10 * US])
    return a_to_b, b_to_a


class Turnarounds(unittest.TestCase):
    def test_each_block_but_the_last_splits_into_its_three_steps(self):
        for split_answer in (False, True):
            with self.subTest(split_answer=split_answer):
                blocks = blockphase.block_turnarounds(*transfer(5, 70, 22, 130, split_answer=split_answer))
                self.assertEqual(len(blocks), 4)
                self.assertNotIn("frame_us", blocks[0], "the first frame follows the handshake")
                for b in blocks[1:]:
                    self.assertAlmostEqual(b["frame_us"], 2000)
                for b in blocks:
                    self.assertAlmostEqual(b["receiver_us"], 70)
                    self.assertAlmostEqual(b["verdict_us"], 22)
                    self.assertAlmostEqual(b["sender_us"], 130)
                    self.assertAlmostEqual(b["phase_us"], 222)

    def test_no_frame_no_blocks(self):
        a_to_b, b_to_a = transfer(0, 70, 22, 130)
        self.assertEqual(blockphase.block_turnarounds(a_to_b, b_to_a), [])
        a_to_b, b_to_a = transfer(1, 70, 22, 130)
        self.assertEqual(blockphase.block_turnarounds(a_to_b, b_to_a), [], "one block: its verdict ends the run")

    def test_an_answer_not_yet_handed_over_ends_the_list(self):
        a_to_b, b_to_a = transfer(3, 70, 22, 130)
        b_to_a["handed_over"] = b_to_a["handed_over"][:5]  # the handshake byte and the first answer
        self.assertEqual(len(blockphase.block_turnarounds(a_to_b, b_to_a)), 1)


class Summary(unittest.TestCase):
    def test_percentiles_are_nearest_rank(self):
        values = list(range(1, 201))  # 1 .. 200
        self.assertEqual(blockphase.percentile(values, 0.5), 100)
        self.assertEqual(blockphase.percentile(values, 0.99), 198)
        self.assertEqual(blockphase.percentile([7], 0.99), 7)
        self.assertIsNone(blockphase.percentile([], 0.5))

    def test_histogram_bins_by_upper_edge_with_an_open_last_bin(self):
        counts = blockphase.histogram([0, 49.9, 50, 299, 300, 5000, 90000])
        edges = blockphase.HISTOGRAM_EDGES_US
        self.assertEqual(len(counts), len(edges) + 1)
        self.assertEqual(counts[0], 2)                     # below 50
        self.assertEqual(counts[1], 1)                     # 50 .. 100
        self.assertEqual(counts[edges.index(300)], 1)      # 250 .. 300
        self.assertEqual(counts[edges.index(300) + 1], 1)  # 300 .. 400
        self.assertEqual(counts[-1], 2)                    # 5000 and over
        self.assertEqual(sum(counts), 7)

    def test_summary_of_blocks(self):
        blocks = blockphase.block_turnarounds(*transfer(101, 70, 22, 130, frame_us=3000))
        blocks[-1]["phase_us"] = 3000  # one slow turnaround: in the histogram, not the median
        s = blockphase.summarise(blocks)
        self.assertEqual(s["blocks"], 100)
        self.assertAlmostEqual(s["phase_us"]["median"], 222)
        self.assertAlmostEqual(s["phase_us"]["p99"], 222)
        self.assertEqual(s["histogram"][blockphase.HISTOGRAM_EDGES_US.index(250)], 99)
        self.assertEqual(s["histogram"][-2], 1)  # 2000 .. 5000
        self.assertAlmostEqual(s["frame_us"]["median"], 3000)
        self.assertIsNone(blockphase.summarise([]))


if __name__ == "__main__":
    unittest.main()
