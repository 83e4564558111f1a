"""What one soak run's outcome means. Pure logic: the facts of a run go in
(each side's end, what the case did to it, the received file), one category
and the reasons for it come out.

The rules, from the program's promises: exit 0 on the receiver means an
identical file; exit 0 on the sender means the receiver kept an identical
file; a receiver that fails leaves nothing behind; every exit code is 0, 1,
a fault the case explains, or 128 + a signal the case sent; no side outlives
the bounds of its own time-outs (see Bounds).

When one side is dos-peer, the far side as the DOS program plays it, only
VORBEX's promises are judged: dos-peer's exit code says what the DOS program
would have shown, so a DOS sender's 0 (every block acknowledged, the end run
sent) promises nothing about the file, and a DOS receiver may keep a wrong
file where the DOS program would. Those runs are counted apart, not as bad."""

import dataclasses
import re

# Categories, worst first: a run gets the first that applies.
WRONG_EXIT_0 = "wrong file with exit 0"
HANG = "hang"
CRASH = "crash"
PARTIAL = "partial file left"
SENDER_FAILED_FILE_KEPT = "sender failed, file kept"
RECEIVER_FAILED_SENDER_DONE = "DOS sender done, receiver failed"
DOS_KEPT_WRONG = "DOS receiver kept a wrong file"
CLEAN_FAILURE = "clean failure"
IDENTICAL = "identical"

CATEGORIES = (IDENTICAL, CLEAN_FAILURE, SENDER_FAILED_FILE_KEPT, RECEIVER_FAILED_SENDER_DONE,
              DOS_KEPT_WRONG, WRONG_EXIT_0, PARTIAL, HANG, CRASH)
BAD = frozenset({WRONG_EXIT_0, HANG, CRASH, PARTIAL})

SANITIZER_REPORT = re.compile(r"==\d+==ERROR: |runtime error:|Sanitizer")

# How a side ended.
EXITED = "exited"            # by itself
STOPPED_ALONE = "stopped"    # SIGTERM from the soak: it was still synchronising with a peer that had
                             # gone, or it is dos-peer in a DOS time-out after VORBEX ended
HUNG = "hung"                # SIGTERM (then SIGKILL) from the soak: past its bound

SIGTERM = 15
SIGKILL = 9

VORBEX = "vorbex"
DOS_PEER = "dos-peer"


@dataclasses.dataclass
class Side:
    role: str                    # "sender" or "receiver"
    code: int                    # exit code; -N after death by signal N
    ending: str = EXITED
    hang_reason: str = ""
    signals_sent: tuple = ()     # signal numbers the case delivered
    faults: frozenset = frozenset()  # fault numbers the case explains
    stderr: str = ""
    program: str = VORBEX

    @property
    def vorbex(self):
        return self.program == VORBEX

    @property
    def name(self):
        return self.role if self.vorbex else f"{self.program} {self.role}"

    def explained_codes(self):
        codes = {0, 1} | set(self.faults) | {128 + n for n in self.signals_sent}
        if self.ending != EXITED:
            codes.add(128 + SIGTERM)
        return codes

    def explained_deaths(self):
        deaths = set(self.signals_sent)
        if self.ending != EXITED:
            deaths |= {SIGTERM, SIGKILL}
        return deaths


@dataclasses.dataclass
class Received:
    state: str                   # "identical", "different" or "missing"
    left: tuple = ()             # entries the run left in recv/ besides the logs and the file


def crash_reasons(side):
    reasons = []
    if side.code < 0 and -side.code not in side.explained_deaths():
        reasons.append(f"{side.name} killed by signal {-side.code}")
    elif side.code >= 0 and side.code not in side.explained_codes():
        reasons.append(f"{side.name} exit code {side.code} is not explained by the case")
    if SANITIZER_REPORT.search(side.stderr):
        reasons.append(f"{side.name} wrote a sanitizer report")
    return reasons


def judge(sender, receiver, received, expects_failure=False):
    """(category, reasons) for one run. `expects_failure`: the case's far
    side cancels, so a VORBEX side's exit 0 is wrong whatever the file."""
    found = {}

    def note(category, reason):
        found.setdefault(category, []).append(reason)

    kept = receiver.code == 0 and received.state == "identical"
    if receiver.vorbex and receiver.code == 0:
        if received.state != "identical":
            note(WRONG_EXIT_0, f"receiver exit 0 with the received file {received.state}")
        elif expects_failure:
            note(WRONG_EXIT_0, "receiver exit 0 and the file kept, though the sender cancelled")
    if sender.vorbex and sender.code == 0:
        if not kept:
            note(WRONG_EXIT_0, f"sender exit 0 but the {receiver.name} ended with {receiver.code}"
                               f" and its file {received.state}")
        elif expects_failure:
            note(WRONG_EXIT_0, f"sender exit 0, though the {receiver.name} cancelled")
    for side in (sender, receiver):
        if side.ending == HUNG:
            note(HANG, side.hang_reason)
        for reason in crash_reasons(side):
            note(CRASH, reason)
    if receiver.vorbex and receiver.code != 0 and (received.state != "missing" or received.left):
        left = ", ".join(received.left) or "the file"
        note(PARTIAL, f"receiver ended with {receiver.code} and left {left}")
    for category in (WRONG_EXIT_0, HANG, CRASH, PARTIAL):
        if category in found:
            return category, [r for c in CATEGORIES if c in found for r in found[c]]
    if kept and sender.code == 0:
        return IDENTICAL, []
    if kept:
        return SENDER_FAILED_FILE_KEPT, [f"{sender.name} ended with {sender.code}"]
    if not receiver.vorbex and receiver.code == 0:
        return DOS_KEPT_WRONG, [f"the {receiver.name} ended with 0 and its file {received.state}"]
    if not sender.vorbex and sender.code == 0 and not expects_failure:
        return RECEIVER_FAILED_SENDER_DONE, [f"receiver ended with {receiver.code} after the "
                                             f"{sender.name} had every block acknowledged"]
    return CLEAN_FAILURE, []
