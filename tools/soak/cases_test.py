"""The frames kind's files and lines: what it sends must hold real frames,
and its stalls must be long enough to matter, or the kind tests nothing."""

import random
import unittest

import cases


def valid_frames(data):
    """Offsets of the frames a receiver hunting from there would take whole:
    SYN SYN, a length field up to 2047, its data, a matching CRC."""
    found = []
    for at in range(len(data) - 6):
        if data[at] != cases.SYN or data[at + 1] != cases.SYN:
            continue
        length = (data[at + 2] | data[at + 3] << 8) + 1
        body = data[at + 6:at + 6 + length]
        if length <= cases.BLOCK and len(body) == length and \
                cases.crc16_arc(body) == data[at + 4] | data[at + 5] << 8:
            found.append(at)
    return found


def plan(seed):
    makers, _ = cases.kinds(running_as_root=True, tmpfs_works=False)
    return cases.make_plan(makers, "frames", seed)


def option(plan, name):
    args = plan.cable_args
    return args[args.index(name) + 1] if name in args else None


class Frames(unittest.TestCase):
    def test_frames_are_the_ones_the_sender_makes(self):
        self.assertEqual(cases.crc16_arc(b"123456789"), 0xBB3D)
        self.assertEqual(cases.ZERO_FRAME, bytes.fromhex("16 16 00 00 00 00 00"))
        made = cases.frame(bytes(range(256)) * 8)
        self.assertEqual(made[2:4], bytes([0xFF, 0x07]), "a full block's length field")
        self.assertEqual(valid_frames(made), [0])

    def test_files_of_a_few_blocks_full_of_frames(self):
        for seed in range(1, 41):
            p = plan(seed)
            data, most = p.data, 4 if p.baud == 9600 else 8
            self.assertTrue(2 * cases.BLOCK - 2047 <= len(data) <= most * cases.BLOCK, seed)
            # Every block's worth of data holds dozens of frames.
            self.assertGreater(len(valid_frames(data)), len(data) // 100, seed)
            self.assertIn(cases.ZERO_FRAME, data, seed)

    def test_lines_stall_past_the_data_time_out_or_are_noisy(self):
        mixes = set()
        for seed in range(1, 61):
            p = plan(seed)
            after, stall_ms, rate = (option(p, name) for name in
                                     ("--stall-after-bytes", "--stall-ms", "--bit-error-rate"))
            self.assertTrue(after or rate, seed)
            mixes.add((after is not None, rate is not None, p.baud))
            if after:
                self.assertTrue(cases.HANDSHAKE_BYTES < int(after) <= cases.line_bytes(len(p.data)))
                self.assertTrue(1000 <= int(stall_ms) <= 2500)
                self.assertEqual(p.stall_s, int(stall_ms) / 1000)
                self.assertGreaterEqual(p.stalls, 1)
            if rate:
                self.assertTrue(1e-5 <= float(rate) <= 1e-4, rate)
                self.assertEqual(option(p, "--seed"), str(seed))
        self.assertEqual(len(mixes), 6, "stall, noise and both, at 9600 and at 115200 baud")
        self.assertGreater(sum(plan(s).stall_s > 1.2 for s in range(1, 61)), 20)

    def test_a_seed_makes_the_same_plan(self):
        self.assertEqual(plan(7), plan(7))
        self.assertNotEqual(plan(7).data, plan(8).data)


if __name__ == "__main__":
    unittest.main()
