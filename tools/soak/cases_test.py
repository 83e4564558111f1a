"""The frames kind's files and lines: what it sends must hold real frames,
and its stalls must be long enough to matter, or the kind tests nothing.
The dos-peer kind's plans: both directions, the DOS timings and cancels it
is meant to try, at speeds dos-peer can keep, and a cancel always known to
the verdict."""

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


def plan(seed, kind="frames"):
    makers, _ = cases.kinds(running_as_root=True, tmpfs_works=False, has_dos_peer=True)
    return cases.make_plan(makers, kind, seed)


def option(plan, name, args=None):
    args = plan.cable_args if args is None else args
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


def dos_plans(count=200):
    return [plan(seed, "dos-peer") for seed in range(1, count + 1)]


class DosPeer(unittest.TestCase):
    def test_mostly_a_dos_sender_and_some_runs_the_other_way(self):
        senders = sum(p.dos_side == "sender" for p in dos_plans())
        self.assertTrue(120 <= senders <= 170, senders)
        self.assertEqual({p.dos_side for p in dos_plans()}, {"sender", "receiver"})

    def test_speeds_dos_peer_keeps_and_files_of_a_few_blocks(self):
        bauds, contents, sizes = set(), set(), set()
        for p in dos_plans():
            bauds.add(p.baud)
            contents.add(p.content)
            sizes.add(len(p.data))
            self.assertEqual(option(p, "--baud"), str(p.baud))
            # Two blocks at 2400 baud, a byte either side of them at most.
            self.assertLessEqual(len(p.data), (2 if p.baud == 2400 else 4) * cases.BLOCK + 1, p.seed)
            rate = option(p, "--bit-error-rate")
            if rate:
                self.assertEqual((float(rate), option(p, "--seed")), (1e-5, str(p.seed)))
        self.assertEqual(bauds, {2400, 9600, 19200})
        self.assertEqual(contents, {"random", "control", "frames"})
        self.assertIn(0, sizes)
        self.assertTrue(sizes & {cases.BLOCK, 2 * cases.BLOCK}, "a file that ends at a block boundary")
        self.assertTrue(any(option(p, "--bit-error-rate") for p in dos_plans()))
        self.assertTrue(any(not option(p, "--bit-error-rate") for p in dos_plans()))

    def test_dos_sender_timings(self):
        noises = set()
        stalls = 0
        for p in (p for p in dos_plans() if p.dos_side == "sender"):
            args = p.dos_args
            self.assertTrue(0 <= int(option(p, "--draw-ms", args)) <= 800)
            self.assertIsNone(option(p, "--cancel-after-blocks", args))
            after = option(p, "--stall-after", args)
            if after:
                stalls += 1
                # A data byte of the first block other than its first.
                self.assertTrue(1 <= int(after) < min(len(p.data), cases.BLOCK), p.seed)
                self.assertTrue(1000 <= int(option(p, "--stall-ms", args)) <= 2500)
            noise = option(p, "--end-noise", args)
            whole_blocks = len(p.data) % cases.BLOCK == 0
            noises.add((noise, whole_blocks))
            # A cancel after the end run fails the send only where the
            # receiver waits for the end run: after a last block of 2048
            # bytes, or in an empty file. A short last block ends it first.
            self.assertEqual(p.expects_failure, noise == "cancel-after" and whole_blocks, p.seed)
        self.assertGreater(stalls, 10)
        for noise in ("byte-before", "two-bits", "cancel-after"):
            self.assertIn((noise, True), noises)
        self.assertIn(("cancel-after", False), noises)
        self.assertIn((None, False), noises)

    def test_a_cancelling_dos_receiver_always_has_a_block_to_come(self):
        cancels = 0
        for p in (p for p in dos_plans() if p.dos_side == "receiver"):
            args = p.dos_args
            self.assertTrue(0 <= int(option(p, "--draw-ms", args)) <= 800)
            self.assertFalse({"--stall-after", "--end-noise"} & set(args))
            after = option(p, "--cancel-after-blocks", args)
            self.assertEqual(p.expects_failure, after is not None, p.seed)
            if after:
                cancels += 1
                # The key is read in the hunt for a block that is yet to be
                # acknowledged, so the sender cannot have finished.
                self.assertLess(int(after) * cases.BLOCK, len(p.data), p.seed)
        self.assertGreater(cancels, 5)

    def test_a_seed_makes_the_same_plan_and_only_this_kind_has_a_dos_side(self):
        self.assertEqual(plan(7, "dos-peer"), plan(7, "dos-peer"))
        without, _ = cases.kinds(running_as_root=True, tmpfs_works=False, has_dos_peer=False)
        self.assertNotIn("dos-peer", without)
        self.assertTrue(all(not plan(seed, kind).dos_side for kind in without for seed in (1, 2)))


if __name__ == "__main__":
    unittest.main()
