"""Checks of the benchmark's figures: python3 -m unittest discover -s tools/bench -p '*_test.py'"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import figures  # noqa: E402


def direction(bytes_, first_s, last_s):
    return {"bytes": bytes_, "first_s": first_s, "last_s": last_s}


def side(cpu_s, life_s=10.0, maxrss_kib=3000):
    return {"cpu_s": cpu_s, "life_s": life_s, "maxrss_kib": maxrss_kib, "exit_code": 0}


def run(tool=figures.VORBEX, ok=True, span_s=10.0, wall_s=11.0, cpu_s=0.1):
    # 115200 baud carries 11520 characters a second: this file fills 10 s.
    return {"tool": tool, "baud": 115200, "latency_ms": 0, "ok": ok, "file_bytes": 115200,
            "span_s": span_s, "wall_s": wall_s, "sender": side(cpu_s), "receiver": side(cpu_s)}


class LineFigures(unittest.TestCase):
    def test_stop_and_wait_ceiling(self):
        for baud, latency_ms, expected in [
            (115200, 0, 2048 / 2056),
            (921600, 0, 2048 / 2056),
            (115200, 20, 2048 / (2056 + 460.8)),  # 40 ms round trip = 460.8 characters
        ]:
            with self.subTest(baud=baud, latency_ms=latency_ms):
                self.assertAlmostEqual(figures.stop_and_wait_ceiling(baud, latency_ms), expected)

    def test_line_span_runs_from_the_senders_first_byte_to_the_last_byte_of_either_side(self):
        for sender, receiver, expected in [
            (direction(10, 5.0, 9.0), direction(4, 1.0, 9.5), 4.5),   # receiver's answer is last
            (direction(10, 5.0, 9.0), direction(4, 1.0, 8.0), 4.0),   # receiver spoke first: not counted
            (direction(10, 5.0, 9.0), direction(0, 0.0, 0.0), 4.0),   # receiver silent
            (direction(0, 0.0, 0.0), direction(4, 1.0, 8.0), None),   # sender never spoke
        ]:
            with self.subTest(sender=sender, receiver=receiver):
                self.assertEqual(figures.line_span_s(sender, receiver), expected)
        self.assertEqual(figures.line_span_s(direction(10, 5.0, 9.0), direction(4, 1.0, 30.0), sender_only=True), 4.0)

    def test_only_a_zmodem_receiver_talking_long_after_the_sender_is_an_end_stall(self):
        sender = direction(1000, 5.0, 20.0)
        for tool, receiver, expected in [
            (figures.ZMODEM, direction(104, 4.0, 20.1), False),    # answered at once, "OO" arrived
            (figures.ZMODEM_8K, direction(144, 4.0, 40.1), True),  # two more closing frames, 10 s apart
            (figures.ZMODEM, direction(0, 0.0, 0.0), False),
            (figures.VORBEX, direction(144, 4.0, 40.1), False),    # VORBEX's own delays always count
        ]:
            with self.subTest(tool=tool, receiver=receiver):
                self.assertEqual(figures.zmodem_end_stall(tool, sender, receiver), expected)

    def test_line_efficiency(self):
        self.assertAlmostEqual(figures.line_efficiency(11520 * 9, 10.0, 115200), 0.9)
        self.assertIsNone(figures.line_efficiency(1000, None, 115200))


class Summaries(unittest.TestCase):
    def test_medians_come_from_the_good_runs_only(self):
        runs = [run(span_s=10.0, wall_s=11.0), run(span_s=12.0, wall_s=13.5), run(span_s=20.0, wall_s=22.0),
                run(ok=False, span_s=1.0, wall_s=1.0)]
        s = figures.summarise(runs)
        self.assertEqual((s["runs"], s["ok_runs"]), (4, 3))
        self.assertAlmostEqual(s["span_s"], 12.0)
        self.assertAlmostEqual(s["line_efficiency"], 115200 / (12.0 * 11520))
        self.assertAlmostEqual(s["fixed_cost_s"], 1.5)
        self.assertAlmostEqual(s["sender"]["cpu_share"], 0.01)

    def test_no_good_run_gives_no_figures(self):
        s = figures.summarise([run(ok=False)])
        self.assertIsNone(s["line_efficiency"])
        self.assertIsNone(s["receiver"]["maxrss_kib"])

class Goals(unittest.TestCase):
    def goals_for(self, summaries, latency_ms=0, quiet=None):
        case = {"baud": 115200, "latency_ms": latency_ms, "summary": summaries}
        return {g["goal"]: g["met"] for g in figures.evaluate_goals([case], quiet)}

    def test_efficiency_must_reach_the_floor_and_beat_both_zmodem_settings(self):
        vorbex = figures.summarise([run(span_s=10.05)])      # 99.50 %
        zmodem = figures.summarise([run(figures.ZMODEM, span_s=10.3)])
        zmodem8 = figures.summarise([run(figures.ZMODEM_8K, span_s=10.0)])  # 100 %: ahead of VORBEX
        met = self.goals_for({figures.VORBEX: vorbex, figures.ZMODEM: zmodem, figures.ZMODEM_8K: zmodem8})
        self.assertTrue(met["115200 baud: line efficiency >= 99.3%"])
        self.assertTrue(met["115200 baud: line efficiency ahead of ZMODEM (ratio)"])
        self.assertFalse(met["115200 baud: line efficiency ahead of ZMODEM -8 (ratio)"])

    def test_missing_figures_never_meet_a_goal(self):
        failed = figures.summarise([run(ok=False)])
        met = self.goals_for({figures.VORBEX: failed}, quiet={"share": None})
        self.assertTrue(met)
        self.assertFalse(any(met.values()), met)

    def test_latency_case_is_held_against_the_ceiling(self):
        ceiling = figures.stop_and_wait_ceiling(115200, 20)
        goal = "115200 baud, 20 ms latency: line efficiency within 1 % of the ceiling 81.37%"
        for efficiency, expected in [(ceiling * 0.995, True), (ceiling * 0.985, False)]:
            with self.subTest(efficiency=efficiency):
                vorbex = figures.summarise([run(span_s=10.0 / efficiency)])
                self.assertEqual(self.goals_for({figures.VORBEX: vorbex}, latency_ms=20)[goal], expected)

    def test_cpu_and_memory_limits(self):
        lean = figures.summarise([run(cpu_s=0.15)])   # 1.5 % of a core
        busy = figures.summarise([run(cpu_s=0.25)])   # 2.5 %
        self.assertTrue(self.goals_for({figures.VORBEX: lean})["115200 baud: CPU of the sender <= 2% of a core"])
        self.assertFalse(self.goals_for({figures.VORBEX: busy})["115200 baud: CPU of the receiver <= 2% of a core"])
        heavy = run()
        heavy["receiver"]["maxrss_kib"] = 8 * 1024
        met = self.goals_for({figures.VORBEX: figures.summarise([heavy])})
        self.assertTrue(met["115200 baud: peak memory of the sender < 8 MiB"])
        self.assertFalse(met["115200 baud: peak memory of the receiver < 8 MiB"])


if __name__ == "__main__":
    unittest.main()
