"""Checks of the benchmark's background load: python3 -m unittest discover -s tools/bench -p '*_test.py'"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench  # noqa: E402


def running(pid):
    """Neither gone nor a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(condition, limit_s=10.0):
    deadline = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class BackgroundLoad(unittest.TestCase):
    def test_stop_ends_every_loop(self):
        load = bench.BackgroundLoad()
        try:
            self.assertEqual(len(load.loops), bench.BUSY_LOOPS)
            self.assertTrue(all(running(loop.pid) for loop in load.loops))
        finally:
            load.stop()
        self.assertFalse(any(running(loop.pid) for loop in load.loops))

    def test_a_loop_ends_by_itself_when_the_benchmark_is_gone(self):
        # A stand-in for the benchmark starts a loop and exits without stopping it.
        starter = ("import os, subprocess, sys\n"
                   "loop = subprocess.Popen([sys.executable, '-c', sys.argv[1], str(os.getpid())])\n"
                   "print(loop.pid, flush=True)\n")
        out = subprocess.run([sys.executable, "-c", starter, bench.BUSY_LOOP], capture_output=True, text=True,
                             check=True).stdout
        pid = int(out)
        self.addCleanup(lambda: running(pid) and os.kill(pid, 9))
        self.assertTrue(wait_until(lambda: not running(pid)), f"busy loop {pid} still runs")


if __name__ == "__main__":
    unittest.main()
