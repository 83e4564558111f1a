"""One soak run: a folder of its own with send/ and recv/, a nullmodem cable
between two links in it, a receiver and a sender started on the two ends
(VORBEX both, or one of them the DOS far side dos-peer),
the case's signal delivered on time, each side held to its bounds, and the
facts that verdict.judge weighs.

Every process is started in a session of its own and recorded in
`Processes`; a run kills and reaps what it started on every way out, and
the soak as a whole kills whatever is left when it is interrupted. A tmpfs
mounted for a run is unmounted by the run, or by the soak on interruption."""

import os
import shutil
import signal
import stat
import subprocess
import threading
import time

import cases
import verdict


class Bounds:
    """How long a side may legitimately go on, in seconds, and why. A stall
    of the cable holds everything on the line for its length, so a plan's
    stalls lengthen the bounds that wait for the far side (see `of`)."""

    # Once a synchronised sender has ended, its end run, cancel run or carrier
    # drop reaches the receiver at once: the receiver's data step gives up
    # after 1 s of silence, an EOT pair ends it after a quiet of at least
    # 50 ms, a CAN pair at once; then the port restore's 500 ms pause.
    receiver_after_sender = 10.0
    # Once a synchronised receiver has ended, the sender's verdict wait gives
    # up after 1000 empty polls of about 21 ms (some 21 s), after one more
    # block's data (its line time at the plan's speed is added, see `of`),
    # and restores the port.
    sender_after_receiver = 30.0
    # A side that the case signalled ends promptly at any point.
    after_signal = 5.0
    # A side whose peer has gone while it still synchronises waits out its
    # 60 tries (108 s receiving, 132 s sending): legitimate, so after this
    # grace the soak stops it with SIGTERM and counts nothing against it.
    alone_unsynchronised = 3.0
    # With both sides running, the longest legitimate exchange of these
    # sizes: a handshake that needs all its tries (132 s) and a few blocks.
    both_running = 180.0
    # After SIGTERM from the soak, before SIGKILL.
    termination = 5.0
    # dos-peer, once the VORBEX side has ended, has this long to end by
    # itself: to take an end run or cancel run already on the line, close
    # its file and log the line's last second. Beyond it, it is in one of
    # the DOS program's own long waits (a sender's 21 s verdict wait after
    # a block of up to 8.5 s, a receiver's hunt of 351 and then 2000 misses
    # of 1 s, or a data step that only a lost carrier ends, and the cable
    # keeps the carrier up when VORBEX closes its end): the soak stops it
    # with SIGTERM and counts nothing against it.
    dos_alone = 5.0

    @classmethod
    def of(cls, plan):
        """(receiver after sender, sender after receiver, both running) for
        the plan: one stall's length more for the ends, since the last bytes
        of a side that ended may be held by one; all the stalls the cable
        can make more for the whole run."""
        block_s = (cases.BLOCK + 10) * 10 / plan.baud
        return (cls.receiver_after_sender + plan.stall_s,
                cls.sender_after_receiver + block_s + plan.stall_s,
                cls.both_running + plan.stall_s * plan.stalls)

    @classmethod
    def text(cls):
        return (f"a receiver ends within {cls.receiver_after_sender:g} s of a synchronised sender's end; "
                f"a sender within {cls.sender_after_receiver:g} s and one block's line time of a "
                f"synchronised receiver's end; "
                f"a signalled side within {cls.after_signal:g} s of the signal; "
                f"no run lasts {cls.both_running:g} s with both sides running; "
                f"on a cable that stalls, the first two are one stall longer, and the last is "
                f"longer by all the stalls the cable can make in the run (each block sent up to "
                f"8 times); "
                f"a side still synchronising {cls.alone_unsynchronised:g} s after its peer ended "
                f"is stopped with SIGTERM (it would wait up to 132 s) and not counted against; "
                f"so is dos-peer still running {cls.dos_alone:g} s after the VORBEX side ended "
                f"(the DOS program's own time-outs run to 21 s sending, 2000 s receiving); "
                f"a VORBEX side is held to the bounds above with dos-peer as its peer too")


class Processes:
    """Every child and mount of the soak, so that an interruption leaves none."""

    lock = threading.Lock()
    children = set()
    mounts = set()

    @classmethod
    def kill_all(cls):
        with cls.lock:
            children, mounts = list(cls.children), list(cls.mounts)
        for child in children:
            child.kill()
        for child in children:
            child.reap()
        for path in mounts:
            unmount(path)


class Child:
    """A process in a session of its own, reaped by a thread that notes when
    it ended and wakes whoever waits on `changed`."""

    def __init__(self, argv, cwd, changed, env=None, stdout=None, stderr=None):
        self.changed = changed
        self.ended_at = None
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=stdout, stderr=stderr, start_new_session=True)
        with Processes.lock:
            Processes.children.add(self)
        threading.Thread(target=self._reap, daemon=True).start()

    def _reap(self):
        self.proc.wait()
        with self.changed:
            self.ended_at = time.monotonic()
            self.changed.notify_all()
        with Processes.lock:
            Processes.children.discard(self)

    @property
    def done(self):
        return self.ended_at is not None

    def signal(self, number):
        """True when the signal reached a running process."""
        if self.done:
            return False
        try:
            os.killpg(self.proc.pid, number)
            return True
        except ProcessLookupError:
            return False

    def kill(self):
        self.signal(signal.SIGKILL)

    def reap(self, limit=None):
        """Waits until the reaper thread has seen the end; False if `limit` passed first."""
        with self.changed:
            return self.changed.wait_for(lambda: self.ended_at is not None, limit)

    def terminate(self):
        """SIGTERM, then SIGKILL if it does not end in time; always reaped."""
        self.signal(signal.SIGTERM)
        if not self.reap(Bounds.termination):
            self.kill()
            self.reap()


class Cable:
    """nullmodem with its two ends linked as run_dir/a and run_dir/b; ready
    once it has printed the two device paths."""

    def __init__(self, binary, run_dir, args, changed):
        self.end_a, self.end_b = os.path.join(run_dir, "a"), os.path.join(run_dir, "b")
        self.log = open(os.path.join(run_dir, "nullmodem.err"), "wb")
        self.child = Child([binary, *args, "--link", self.end_a, self.end_b], run_dir, changed,
                           stdout=subprocess.PIPE, stderr=self.log)
        lines = [self.child.proc.stdout.readline() for _ in range(2)]
        if not all(lines):
            self.stop()
            raise RuntimeError(f"nullmodem did not start (see {self.log.name})")

    def stop(self):
        self.child.terminate()
        self.child.proc.stdout.close()
        self.log.close()


def mount_tmpfs(path, size):
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode == 0:
        with Processes.lock:
            Processes.mounts.add(path)
    return result.returncode == 0


def unmount(path):
    with Processes.lock:
        if path not in Processes.mounts:
            return
        Processes.mounts.discard(path)
    if subprocess.run(["umount", path], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)


def tmpfs_works(scratch):
    probe = os.path.join(scratch, "tmpfs-probe")
    os.makedirs(probe, exist_ok=True)
    works = mount_tmpfs(probe, 65536)
    unmount(probe)
    os.rmdir(probe)
    return works


def entries(folder):
    """Every path under folder, relative to it, links not followed."""
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def place_fixture(plan, recv_dir):
    if plan.fixture == "path through a file":
        with open(os.path.join(recv_dir, "PLAIN.TXT"), "w") as f:
            f.write("a regular file, not a folder\n")
    elif plan.fixture == "dangling symlink":
        os.symlink("GONE.BIN", os.path.join(recv_dir, cases.FILE_NAME))
    elif plan.fixture == "folder without write access":
        locked = os.path.join(recv_dir, "LOCKED")
        os.mkdir(locked)
        os.chmod(locked, stat.S_IRUSR | stat.S_IXUSR)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


class Run:
    """One plan carried out in run_dir."""

    def __init__(self, plan, bin_dir, run_dir, stop_event):
        self.plan, self.bin_dir, self.run_dir, self.stop_event = plan, bin_dir, run_dir, stop_event
        self.send_dir, self.recv_dir = os.path.join(run_dir, "send"), os.path.join(run_dir, "recv")
        self.changed = threading.Condition()
        self.sides = {}
        self.endings = {}
        self.hang_reasons = {}
        self.signals_sent = {"sender": (), "receiver": ()}
        self.events = []

    def console(self, role):
        return os.path.join(self.run_dir, f"{role}.out")

    def start_side(self, role, device):
        name = cases.FILE_NAME if role == "sender" else self.plan.receive_name
        cwd = self.send_dir if role == "sender" else self.recv_dir
        if role == self.plan.dos_side:
            argv = [os.path.join(self.bin_dir, "tools", "dos-peer"),
                    "send" if role == "sender" else "receive", device, name,
                    "--baud", str(self.plan.baud), *self.plan.dos_args,
                    "--log", os.path.join(self.run_dir, "dos-peer.log")]
            env = None
        else:
            argv = [os.path.join(self.bin_dir, "vorbex"), "S1" if role == "sender" else "R1", name]
            env = dict(os.environ, VORBEX_COM1=device)
        with open(self.console(role), "wb") as out, \
                open(os.path.join(self.run_dir, f"{role}.err"), "wb") as err:
            self.sides[role] = Child(argv, cwd, self.changed, env=env, stdout=out, stderr=err)
        self.endings[role] = verdict.EXITED

    def synchronising(self, role):
        text = read_text(self.console(role))
        return "Syncronizing!" in text and "Syncronized!" not in text

    def synchronised(self, role):
        return "Syncronized!" in read_text(self.console(role))

    def stop_side(self, role, ending, reason=""):
        self.endings[role] = ending
        self.hang_reasons[role] = reason
        self.events.append(f"{self.elapsed():.3f} s: soak stops the {role} ({ending}{': ' + reason if reason else ''})")
        self.sides[role].terminate()

    def elapsed(self):
        return time.monotonic() - self.started_at

    def deliver_signal(self):
        plan = self.plan
        number = cases.SIGNALS[plan.signal_name]
        if self.sides[plan.signal_side].signal(number):
            self.signals_sent[plan.signal_side] = (number,)
            self.signalled_at = time.monotonic()
            self.events.append(f"{self.elapsed():.3f} s: {plan.signal_name} to the {plan.signal_side}")
        else:
            self.events.append(f"{self.elapsed():.3f} s: {plan.signal_name} not sent, the {plan.signal_side} had ended")

    def check_bounds(self, now):
        """Stops a side that has outlived its bound."""
        alive = [role for role, child in self.sides.items() if not child.done]
        receiver_bound, sender_bound, both_bound = Bounds.of(self.plan)
        if self.signals_sent.get(self.plan.signal_side) and self.plan.signal_side in alive:
            if now - self.signalled_at > Bounds.after_signal:
                self.stop_side(self.plan.signal_side, verdict.HUNG,
                               f"the {self.plan.signal_side} still ran {Bounds.after_signal:g} s after "
                               f"{self.plan.signal_name}")
                return
        if len(alive) == 2 and now - self.started_at > both_bound:
            # A DOS side is left to the rule for a side that outlives VORBEX.
            for role in alive:
                if role != self.plan.dos_side:
                    self.stop_side(role, verdict.HUNG, f"both sides still ran after {both_bound:g} s")
            return
        if len(alive) != 1:
            return
        survivor = alive[0]
        peer = "receiver" if survivor == "sender" else "sender"
        since = now - self.sides[peer].ended_at
        if survivor == self.plan.dos_side:
            if since > Bounds.dos_alone:
                self.stop_side(survivor, verdict.STOPPED_ALONE,
                               f"dos-peer still in a DOS wait {Bounds.dos_alone:g} s after VORBEX ended")
            return
        if self.synchronising(survivor):
            if since > Bounds.alone_unsynchronised:
                self.stop_side(survivor, verdict.STOPPED_ALONE)
            return
        bound = receiver_bound if survivor == "receiver" else sender_bound
        if since > bound:
            how = "synchronised" if self.synchronised(survivor) else "not yet synchronising"
            self.stop_side(survivor, verdict.HUNG,
                           f"the {survivor} ({how}) still ran {bound:g} s after the {peer} ended "
                           f"with {self.sides[peer].proc.returncode}")

    def supervise(self):
        signal_due = self.started_at + self.plan.signal_at_s if self.plan.signal_side else None
        while True:
            with self.changed:
                if all(child.done for child in self.sides.values()):
                    if signal_due is not None:
                        self.events.append(f"{self.plan.signal_name} not sent, both sides had ended")
                    return
                now = time.monotonic()
                wake = now + 0.1
                if signal_due is not None:
                    wake = min(wake, signal_due)
                self.changed.wait(max(0.0, wake - now))
            if self.stop_event.is_set():
                raise KeyboardInterrupt
            now = time.monotonic()
            if signal_due is not None and now >= signal_due:
                signal_due = None
                self.deliver_signal()
            self.check_bounds(now)

    def received(self, before):
        path = os.path.join(self.recv_dir, self.plan.receive_name)
        try:
            with open(path, "rb") as f:
                state = "identical" if f.read() == self.plan.data else "different"
        except OSError:
            state = "missing"
        left = entries(self.recv_dir) - before - {"VORBEX.LOG", "VORBEX.ERR"}
        if state != "missing":
            left.discard(os.path.normpath(self.plan.receive_name))
        return verdict.Received(state, tuple(sorted(left)))

    def side_facts(self, role):
        faults = self.plan.receiver_faults if role == "receiver" else frozenset()
        program = verdict.DOS_PEER if role == self.plan.dos_side else verdict.VORBEX
        return verdict.Side(role, self.sides[role].proc.returncode, self.endings[role],
                            self.hang_reasons.get(role, ""), self.signals_sent[role], faults,
                            read_text(os.path.join(self.run_dir, f"{role}.err")), program)

    def prepare(self):
        os.makedirs(self.send_dir)
        os.makedirs(self.recv_dir)
        with open(os.path.join(self.send_dir, cases.FILE_NAME), "wb") as f:
            f.write(self.plan.data)
        if self.plan.tmpfs_bytes and not mount_tmpfs(self.recv_dir, self.plan.tmpfs_bytes):
            raise RuntimeError("cannot mount the tmpfs")
        place_fixture(self.plan, self.recv_dir)

    def carry_out(self):
        """The run's result as a dict; everything it started is gone after."""
        cable = None
        try:
            self.prepare()
            before = entries(self.recv_dir)
            cable = Cable(os.path.join(self.bin_dir, "tools", "nullmodem"), self.run_dir,
                          self.plan.cable_args, self.changed)
            self.start_side("receiver", cable.end_b)
            self.start_side("sender", cable.end_a)
            self.started_at = time.monotonic()
            self.supervise()
            cable.stop()
            cable = None
            sender, receiver = self.side_facts("sender"), self.side_facts("receiver")
            received = self.received(before)
            category, reasons = verdict.judge(sender, receiver, received, self.plan.expects_failure)
            return {"category": category, "reasons": reasons, "sender": sender.code,
                    "receiver": receiver.code, "received": received.state,
                    "endings": dict(self.endings), "events": self.events}
        finally:
            for child in self.sides.values():
                child.kill()
                child.reap()
            if cable is not None:
                cable.stop()
            if self.plan.tmpfs_bytes:
                self.keep_tmpfs_contents()
                unmount(self.recv_dir)

    def keep_tmpfs_contents(self):
        """What the full disk held, copied out before the unmount."""
        copy = os.path.join(self.run_dir, "recv-on-tmpfs")
        try:
            shutil.copytree(self.recv_dir, copy, symlinks=True)
        except OSError:
            pass
