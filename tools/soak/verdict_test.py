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


if __name__ == "__main__":
    unittest.main()
