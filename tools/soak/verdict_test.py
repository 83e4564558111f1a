"""The soak's verdicts: a run that broke a promise is never counted as good."""

import unittest

import verdict
from verdict import Received, Side


def sender(code, **kw):
    return Side("sender", code, **kw)


def receiver(code, **kw):
    return Side("receiver", code, **kw)


IDENTICAL = Received("identical")
MISSING = Received("missing")
DIFFERENT = Received("different")


def dos_sender(code, **kw):
    return Side("sender", code, program=verdict.DOS_PEER, **kw)


def dos_receiver(code, **kw):
    return Side("receiver", code, program=verdict.DOS_PEER, **kw)


class Judge(unittest.TestCase):
    def test_table(self):
        cases = [
            ("both succeed", sender(0), receiver(0), IDENTICAL, verdict.IDENTICAL),
            ("both fail, nothing left", sender(1), receiver(1), MISSING, verdict.CLEAN_FAILURE),
            ("receiver 0, file differs", sender(0), receiver(0), Received("different"), verdict.WRONG_EXIT_0),
            ("receiver 0, no file", sender(1), receiver(0), MISSING, verdict.WRONG_EXIT_0),
            ("sender 0, receiver failed", sender(0), receiver(1), MISSING, verdict.WRONG_EXIT_0),
            ("sender 0 beats a hang", sender(0),
             receiver(143, ending=verdict.HUNG, hang_reason="ran on"), MISSING, verdict.WRONG_EXIT_0),
            ("receiver failed, left the file", sender(1), receiver(1), Received("different"), verdict.PARTIAL),
            ("receiver failed, left another entry", sender(1), receiver(3, faults=frozenset({3})), Received("missing", ("NOSUCH",)),
             verdict.PARTIAL),
            ("disk full explained", sender(1), receiver(101, faults=frozenset({101})), MISSING,
             verdict.CLEAN_FAILURE),
            ("fault the case does not explain", sender(1), receiver(103, faults=frozenset({101})), MISSING,
             verdict.CRASH),
            ("signal the case sent", sender(143, signals_sent=(15,)), receiver(1), MISSING,
             verdict.CLEAN_FAILURE),
            ("128 + a signal nobody sent", sender(129, signals_sent=(15,)), receiver(1), MISSING, verdict.CRASH),
            ("death by a signal nobody sent", sender(-11), receiver(1), MISSING, verdict.CRASH),
            ("sanitizer report", sender(1, stderr="==42==ERROR: AddressSanitizer: heap-use-after-free"),
             receiver(1), MISSING, verdict.CRASH),
            ("hung side", sender(1), receiver(143, ending=verdict.HUNG, hang_reason="ran on"), MISSING,
             verdict.HANG),
            ("lone side stopped by the soak", sender(143, ending=verdict.STOPPED_ALONE),
             receiver(3, faults=frozenset({3})), MISSING, verdict.CLEAN_FAILURE),
            ("file arrived, sender failed", sender(1), receiver(0), IDENTICAL, verdict.SENDER_FAILED_FILE_KEPT),
        ]
        for name, snd, rcv, received, expected in cases:
            with self.subTest(name):
                category, reasons = verdict.judge(snd, rcv, received)
                self.assertEqual(category, expected)
                self.assertEqual(bool(reasons), expected != verdict.IDENTICAL and expected != verdict.CLEAN_FAILURE)


class JudgeAgainstDosPeer(unittest.TestCase):
    """Only VORBEX's promises count; dos-peer's own outcomes are told apart."""

    def test_table(self):
        stopped = {"ending": verdict.STOPPED_ALONE}
        cases = [
            # (name, sender, receiver, received file, the case expects a failure, category)
            ("both succeed", dos_sender(0), receiver(0), IDENTICAL, False, verdict.IDENTICAL),
            ("VORBEX receiver keeps a wrong file", dos_sender(0), receiver(0), DIFFERENT, False,
             verdict.WRONG_EXIT_0),
            ("VORBEX receiver keeps the file of a send cancelled after its end run",
             dos_sender(0), receiver(0), IDENTICAL, True, verdict.WRONG_EXIT_0),
            ("VORBEX receiver fails on a cancel after the end run", dos_sender(0), receiver(1), MISSING, True,
             verdict.CLEAN_FAILURE),
            ("VORBEX receiver fails after a complete DOS send", dos_sender(0), receiver(1), MISSING, False,
             verdict.RECEIVER_FAILED_SENDER_DONE),
            ("VORBEX receiver fails and leaves the file", dos_sender(1), receiver(1), DIFFERENT, False,
             verdict.PARTIAL),
            ("DOS sender stopped in its verdict wait", dos_sender(-15, **stopped), receiver(1), MISSING, False,
             verdict.CLEAN_FAILURE),
            ("VORBEX sender 0, DOS receiver failed", sender(0), dos_receiver(1), MISSING, False,
             verdict.WRONG_EXIT_0),
            ("VORBEX sender 0, DOS receiver stopped with the whole file", sender(0),
             dos_receiver(-15, **stopped), IDENTICAL, False, verdict.WRONG_EXIT_0),
            ("VORBEX sender 0, though the DOS receiver cancelled", sender(0), dos_receiver(0), IDENTICAL, True,
             verdict.WRONG_EXIT_0),
            ("VORBEX sender fails on a DOS cancel", sender(1), dos_receiver(1), MISSING, True,
             verdict.CLEAN_FAILURE),
            ("DOS receiver stopped in its hunt, its partial file left", sender(1),
             dos_receiver(-15, **stopped), DIFFERENT, False, verdict.CLEAN_FAILURE),
            ("DOS receiver keeps a wrong file, VORBEX sender failed", sender(1), dos_receiver(0), DIFFERENT,
             False, verdict.DOS_KEPT_WRONG),
            ("DOS receiver kept the file, VORBEX sender failed", sender(1), dos_receiver(0), IDENTICAL, False,
             verdict.SENDER_FAILED_FILE_KEPT),
            ("dos-peer refused its command line", dos_sender(2), receiver(1), MISSING, False, verdict.CRASH),
            ("a hung VORBEX side beside a stopped DOS side", dos_sender(-15, **stopped),
             receiver(143, ending=verdict.HUNG, hang_reason="ran on"), MISSING, False, verdict.HANG),
        ]
        for name, snd, rcv, received, expects_failure, expected in cases:
            with self.subTest(name):
                category, reasons = verdict.judge(snd, rcv, received, expects_failure)
                self.assertEqual(category, expected)
                self.assertEqual(bool(reasons), expected not in (verdict.IDENTICAL, verdict.CLEAN_FAILURE))


if __name__ == "__main__":
    unittest.main()
