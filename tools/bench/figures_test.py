"""Checks of the benchmark's figures: python3 -m unittest discover -s tools/bench -p '*_test.py'"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blockphase  # noqa: E402
import figures  # noqa: E402
import report  # noqa: E402


def direction(bytes_, first_s, last_s):
    return {"bytes": bytes_, "first_s": first_s, "last_s": last_s}


def side(cpu_s, life_s=10.0, maxrss_kib=3000, wakes=1000):
    return {"cpu_s": cpu_s, "life_s": life_s, "maxrss_kib": maxrss_kib, "wakes": wakes, "exit_code": 0}


def run(tool=figures.VORBEX, ok=True, span_s=10.0, wall_s=11.0, cpu_s=0.1, baud=115200, end_run_s=0.0):
    # 115200 baud carries 11520 characters a second: this file fills 10 s.
    file_bytes = 115200 * baud // 115200
    # The receiver's last answer comes end_run_s before the sender's last byte.
    line = {"a_to_b": direction(file_bytes, 0.0, span_s), "b_to_a": direction(4, 0.1, span_s - end_run_s)}
    return {"tool": tool, "baud": baud, "latency_ms": 0, "ok": ok, "file_bytes": file_bytes,
            "span_s": span_s, "wall_s": wall_s, "sender": side(cpu_s), "receiver": side(cpu_s), "line": line}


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

    def test_line_span_starts_after_the_senders_last_long_pause(self):
        # A handshake, a second's wait for a slow receiver, then the transfer.
        sender = {"bytes": 100, "first_s": 1.0, "last_s": 9.0, "resume_s": 2.5}
        self.assertEqual(figures.line_span_s(sender, direction(4, 1.1, 9.5)), 7.0)
        self.assertEqual(figures.block_phase_span_s(sender, direction(4, 1.1, 9.5)), 7.0)

    def test_only_a_zmodem_receiver_talking_long_after_the_sender_is_an_end_stall(self):
        sender = direction(1000, 5.0, 20.0)
        for tool, receiver, expected in [
            (figures.ZMODEM, direction(104, 4.0, 20.1), False),    # answered at once, "OO" arrived
            (figures.ZMODEM_8K, direction(144, 4.0, 40.1), True),  # two more closing frames, 10 s apart
            (figures.ZMODEM, direction(0, 0.0, 0.0), False),
            (figures.VORBEX, direction(144, 4.0, 40.1), False),    # VORBEX's own delays always count
            (figures.LIMIT, direction(144, 4.0, 40.1), False),
        ]:
            with self.subTest(tool=tool, receiver=receiver):
                self.assertEqual(figures.zmodem_end_stall(tool, sender, receiver), expected)

    def test_block_phase_ends_with_the_receivers_last_answer(self):
        sender, receiver = direction(2054, 1.0, 12.0), direction(4, 1.2, 11.5)
        self.assertEqual(figures.block_phase_span_s(sender, receiver), 10.5)
        self.assertIsNone(figures.block_phase_span_s(sender, direction(0, 0.0, 0.0)))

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
        self.assertAlmostEqual(s["sender"]["wakes_per_block"], 1000 / 57)  # 115200 bytes: 57 blocks, the last short

    def test_no_good_run_gives_no_figures(self):
        s = figures.summarise([run(ok=False)])
        self.assertIsNone(s["line_efficiency"])
        self.assertIsNone(s["receiver"]["maxrss_kib"])

class Goals(unittest.TestCase):
    def goals_for(self, summaries, latency_ms=0, quiet=None, baud=115200, delivery=figures.FIFO):
        case = {"baud": baud, "latency_ms": latency_ms, "delivery": delivery, "summary": summaries}
        return {g["goal"]: g["met"] for g in figures.evaluate_goals([case], quiet)}

    def test_efficiency_is_held_against_the_limit_row_of_the_same_run(self):
        for baud, limit_span_s, expected in [
            (115200, 10.0, False),    # VORBEX at 99.50 % of the limit
            (115200, 10.045, True),   # 99.95 %
            (921600, 10.035, True),   # 99.85 %: enough at 921600
            (921600, 10.025, False),  # 99.75 %
        ]:
            with self.subTest(baud=baud, limit_span_s=limit_span_s):
                vorbex = figures.summarise([run(span_s=10.05, baud=baud)])
                limit = figures.summarise([run(figures.LIMIT, span_s=limit_span_s, baud=baud)])
                floor = figures.LIMIT_SHARE_FLOORS[baud]
                met = self.goals_for({figures.VORBEX: vorbex, figures.LIMIT: limit}, baud=baud)
                self.assertEqual(met[f"{baud} baud: line efficiency >= {floor:.1%} of the limit row"], expected)

    def test_block_phase_leaves_the_end_run_out(self):
        vorbex = figures.summarise([run(span_s=10.05, end_run_s=0.04)])
        limit = figures.summarise([run(figures.LIMIT, span_s=10.0)])
        goals = {g["goal"]: g for g in figures.evaluate_goals(
            [{"baud": 115200, "latency_ms": 0, "delivery": figures.FIFO,
              "summary": {figures.VORBEX: vorbex, figures.LIMIT: limit}}], None)}
        phase = goals["115200 baud: block phase (end run left out) >= 99.9% of the limit row's"]
        self.assertAlmostEqual(phase["measured"], 10.0 / 10.01)
        self.assertTrue(phase["met"])
        self.assertFalse(goals["115200 baud: line efficiency >= 99.9% of the limit row"]["met"])

    def test_efficiency_must_beat_both_zmodem_settings(self):
        vorbex = figures.summarise([run(span_s=10.05)])      # 99.50 %
        zmodem = figures.summarise([run(figures.ZMODEM, span_s=10.3)])
        zmodem8 = figures.summarise([run(figures.ZMODEM_8K, span_s=10.0)])  # 100 %: ahead of VORBEX
        met = self.goals_for({figures.VORBEX: vorbex, figures.ZMODEM: zmodem, figures.ZMODEM_8K: zmodem8})
        self.assertTrue(met["115200 baud: line efficiency ahead of ZMODEM (ratio)"])
        self.assertFalse(met["115200 baud: line efficiency ahead of ZMODEM -8 (ratio)"])
        self.assertFalse(met["115200 baud: line efficiency >= 99.9% of the limit row"], "no limit row: no figure")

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

    def test_cpu_limits_and_rz_of_the_same_model(self):
        lean = figures.summarise([run(cpu_s=0.15)])   # 1.5 % of a core
        busy = figures.summarise([run(cpu_s=0.25)])   # 2.5 %
        rz = figures.summarise([run(figures.ZMODEM, cpu_s=0.12)])  # 1.2 %
        rz_waiting = run(figures.ZMODEM, cpu_s=0.2)
        rz_waiting["receiver"]["life_s"] = 40.0  # waited for a lost "OO": 0.5 % of a core, yet more seconds
        met = self.goals_for({figures.VORBEX: lean, figures.ZMODEM: figures.summarise([rz_waiting])})
        self.assertTrue(met["115200 baud: CPU seconds of the receiver <= rz's"])
        for delivery in figures.DELIVERY_MODELS:
            with self.subTest(delivery=delivery):
                label = figures.case_label(115200, 0, delivery)
                limit = "1.5%" if delivery == figures.FIFO else "2%"
                met = self.goals_for({figures.VORBEX: lean, figures.ZMODEM: rz}, delivery=delivery)
                self.assertTrue(met[f"{label}: CPU of the sender <= {limit} of a core"])
                self.assertFalse(met[f"{label}: CPU seconds of the sender <= rz's"])
                met = self.goals_for({figures.VORBEX: busy}, delivery=delivery)
                self.assertFalse(met[f"{label}: CPU of the receiver <= {limit} of a core"])
        met = self.goals_for({figures.VORBEX: figures.summarise([run(cpu_s=0.16)])})  # 1.6 %
        self.assertFalse(met["115200 baud: CPU of the receiver <= 1.5% of a core"])
        # 921600: 3 % under fifo, 10 % under trigger8; no CPU goal under byte and usb1ms.
        for delivery, cpu_s, goal in [("fifo", 0.29, "3%"), ("trigger8", 0.9, "10%"), ("byte", 0.1, None),
                                      ("usb1ms", 0.1, None)]:
            with self.subTest(delivery=delivery):
                label = figures.case_label(921600, 0, delivery)
                met = self.goals_for({figures.VORBEX: figures.summarise([run(cpu_s=cpu_s, baud=921600)])},
                                     baud=921600, delivery=delivery)
                cpu_goals = [g for g in met if "CPU of the receiver" in g]
                if goal is None:
                    self.assertEqual(cpu_goals, [])
                else:
                    self.assertEqual(cpu_goals, [f"{label}: CPU of the receiver <= {goal} of a core"])
                    self.assertTrue(met[cpu_goals[0]])
        met = self.goals_for({figures.VORBEX: figures.summarise([run(cpu_s=0.31, baud=921600)])}, baud=921600)
        self.assertFalse(met["921600 baud: CPU of the receiver <= 3% of a core"])

    def test_memory_limit(self):
        heavy = run()
        heavy["receiver"]["maxrss_kib"] = 8 * 1024
        met = self.goals_for({figures.VORBEX: figures.summarise([heavy])})
        self.assertTrue(met["115200 baud: peak memory of the sender < 8 MiB"])
        self.assertFalse(met["115200 baud: peak memory of the receiver < 8 MiB"])


class Table(unittest.TestCase):
    def test_a_vorbex_row_shows_its_share_of_the_limit_row_and_the_model_names_the_case(self):
        summaries = {figures.VORBEX: figures.summarise([run(span_s=10.05)]),
                     figures.LIMIT: figures.summarise([run(figures.LIMIT, span_s=10.0)])}
        case = {"baud": 115200, "latency_ms": 0, "delivery": "usb1ms", "summary": summaries}
        settings = {"file_bytes": 115200, "repetitions": 1, "tools": list(summaries)}
        table = report.format_table([case], None, [], settings)
        vorbex_row = next(line for line in table.splitlines() if line.startswith("115200 baud, usb1ms"))
        self.assertIn(f"{10.0 / 10.05:.4f}", vorbex_row)
        limit_row = next(line for line in table.splitlines() if figures.LIMIT in line and "%" in line)
        self.assertIn("100.00 %", limit_row)

    def test_the_baseline_row_has_its_own_share_of_the_limit_row_and_each_tool_its_block_phase(self):
        summaries = {figures.VORBEX: figures.summarise([run(span_s=10.05)]),
                     figures.BASELINE: figures.summarise([run(figures.BASELINE, span_s=10.1)]),
                     figures.LIMIT: figures.summarise([run(figures.LIMIT, span_s=10.0)])}
        phases = {figures.VORBEX: 300, figures.BASELINE: 320, figures.LIMIT: 250}
        for tool, phase_us in phases.items():
            summaries[tool]["block_phase"] = blockphase.summarise(
                [{"phase_us": phase_us, "receiver_us": 100, "verdict_us": 22, "sender_us": phase_us - 122,
                  "frame_us": 178_400}] * 10)
        case = {"baud": 115200, "latency_ms": 0, "delivery": figures.FIFO, "loaded": True, "summary": summaries}
        settings = {"file_bytes": 115200, "repetitions": 1, "tools": list(summaries)}
        lines = report.format_table([case], None, [], settings).splitlines()
        baseline_row = next(line for line in lines if figures.BASELINE in line and "%" in line)
        self.assertIn(f"{10.0 / 10.1:.4f}", baseline_row)
        self.assertTrue(any(line.startswith("115200 baud, loaded") for line in lines))
        steps_at = next(i for i, line in enumerate(lines) if line.startswith("Block phase per block"))
        histogram_at = next(i for i, line in enumerate(lines) if line.startswith("Histogram of the phase"))
        baseline_phase = next(line for line in lines[steps_at:histogram_at] if figures.BASELINE in line)
        self.assertIn("320 / 320", baseline_phase)
        self.assertIn("+70", baseline_phase)  # 320 us against the limit row's 250
        # 2054 characters at 115200 baud take 178299 us: 101 us of stretch.
        self.assertIn("+101", baseline_phase)
        counts = next(line for line in lines[histogram_at:] if figures.BASELINE in line).split()[-13:]
        self.assertEqual(counts[blockphase.HISTOGRAM_EDGES_US.index(300) + 1], "10")  # the 300-400 us bin


if __name__ == "__main__":
    unittest.main()
