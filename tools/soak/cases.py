"""The soak's case kinds. Each kind turns a seed into a Plan: the file to
send, the cable's options, the receiver's file name and folder, an optional
signal to one side, which side (if any) is the DOS far side dos-peer and its
options, and which exit codes other than 0 and 1 the case explains. The
same kind and seed always give the same plan, so a bad run can be made
again alone (`tools/soak.sh --case KIND --seed N`)."""

import dataclasses
import math
import random

BLOCK = 2048
PAGE = 4096  # a tmpfs holds files in whole pages
FILE_NAME = "DATA.BIN"

EOT, CAN, SYN, ENQ, SUB, NAK = 0x04, 0x18, 0x16, 0x05, 0x1A, 0x15
CONTROL_BYTES = (EOT, CAN, SYN, ENQ, SUB, NAK)

# Run-time faults that a failed create of the received file may raise:
# file not found, path not found, access denied.
CREATE_FAULTS = frozenset({2, 3, 5})
DISK_WRITE_FAULT = 101

SIGNALS = {"SIGTERM": 15, "SIGINT": 2, "SIGHUP": 1}

# A transfer's fixed cost: the handshake and the two 500 ms pauses of the
# port bring-up and restore.
FIXED_COST_S = 1.2


@dataclasses.dataclass
class Plan:
    kind: str
    seed: int
    content: str              # how the file was made: random, control, eot
    data: bytes
    baud: int
    cable_args: list
    receive_name: str = FILE_NAME
    tmpfs_bytes: int = 0      # a full disk of this size as the receiver's folder
    fixture: str = ""         # what is put into recv/ before the run
    signal_side: str = ""     # "sender" or "receiver"
    signal_name: str = ""
    signal_at_s: float = 0.0  # after both sides were started
    receiver_faults: frozenset = frozenset()
    stall_s: float = 0.0      # how long one stall of the cable lasts
    stalls: int = 0           # the most stalls the cable can make in the run
    dos_side: str = ""        # "sender" or "receiver": that side is dos-peer, the other VORBEX
    dos_args: list = dataclasses.field(default_factory=list)
    expects_failure: bool = False  # the far side cancels: VORBEX must not end with exit 0

    def describe(self):
        parts = [f"{len(self.data)} bytes {self.content}", f"{self.baud} baud"]
        parts += [" ".join(self.cable_args[i:i + 2]) for i in range(2, len(self.cable_args), 2)]
        if self.signal_side:
            parts.append(f"{self.signal_name} to the {self.signal_side} at {self.signal_at_s:.3f} s")
        if self.tmpfs_bytes:
            room = "room for the file, not for the logs" if self.tmpfs_bytes >= len(self.data) else \
                f"{len(self.data) - self.tmpfs_bytes} bytes short of the file"
            parts.append(f"receiver on a {self.tmpfs_bytes}-byte tmpfs ({room})")
        if self.fixture:
            parts.append(f"receive as {self.receive_name} ({self.fixture})")
        if self.dos_side:
            parts.append(" ".join(["dos-peer", self.dos_side, *self.dos_args]))
        if self.expects_failure:
            parts.append("a cancel: VORBEX must fail")
        return ", ".join(parts)


def control_mix(rng, size):
    """Runs and pairs of the protocol's control bytes mixed with random data."""
    out = bytearray()
    while len(out) < size:
        shape = rng.random()
        if shape < 0.4:
            out += bytes([rng.choice(CONTROL_BYTES)]) * rng.randint(2, 16)
        elif shape < 0.7:
            out += bytes([rng.choice(CONTROL_BYTES)]) * 2
        else:
            out += rng.randbytes(rng.randint(1, 48))
    return bytes(out[:size])


def eot_file(rng, size):
    """EOT bytes, now and then broken by one other byte: what a receiver that
    takes an EOT pair inside a damaged block for the end would keep short."""
    out = bytearray([EOT]) * size
    for _ in range(size // 512):
        out[rng.randrange(size)] = rng.randrange(256)
    return bytes(out)


def file_size(rng, most_blocks=4):
    """0 bytes to a few blocks, often right at a block boundary."""
    choice = rng.random()
    if choice < 0.1:
        return rng.choice([0, 1, 2])
    if choice < 0.45:
        return rng.randint(1, most_blocks) * BLOCK + rng.choice([-1, 0, 0, 1])
    return rng.randint(3, most_blocks * BLOCK)


def file_data(rng, size):
    content = rng.choice(["random", "control", "eot"])
    if content == "control":
        return content, control_mix(rng, size)
    if content == "eot":
        return content, eot_file(rng, size)
    return content, rng.randbytes(size)


def cable(baud, *extra):
    return ["--baud", str(baud), *[str(item) for item in extra]]


def noise_plan(rate):
    def make(kind, seed, rng):
        content, data = file_data(rng, file_size(rng))
        return Plan(kind, seed, content, data, 115200,
                    cable(115200, "--bit-error-rate", rate, "--seed", seed))
    return make


def line_bytes(size):
    """What a clean transfer of `size` bytes puts on the line, both ways: the
    handshake's ENQ pairs, each block's frame and four SYN, five EOT pairs."""
    blocks = -(-size // BLOCK)
    return 8 + size + blocks * (6 + 4) + 10


def hangup_plan(kind, seed, rng):
    size = file_size(rng)
    content, data = file_data(rng, size)
    cut = rng.randint(1, line_bytes(size))
    return Plan(kind, seed, content, data, 921600, cable(921600, "--hangup-after-bytes", cut))


def signal_plan(kind, seed, rng):
    size = rng.randint(0, 8 * BLOCK)
    content, data = file_data(rng, size)
    # From before the handshake to a little after the end of the transfer.
    span_s = FIXED_COST_S + size / (115200 / 10)
    return Plan(kind, seed, content, data, 115200, cable(115200),
                signal_side=rng.choice(["sender", "receiver"]),
                signal_name=rng.choice(sorted(SIGNALS)),
                signal_at_s=rng.uniform(0.0, span_s * 1.2))


def disk_full_plan(kind, seed, rng):
    size = rng.choice([rng.randint(2 * BLOCK, 12 * BLOCK), rng.randint(2, 12) * BLOCK])
    # One to three pages short of the file and the transfer log's page, so
    # that the disk fills anywhere up to the last block.
    pages = max(1, -(-size // PAGE) + 1 - rng.randint(1, 3))
    return Plan(kind, seed, "random", rng.randbytes(size), 921600, cable(921600),
                tmpfs_bytes=pages * PAGE, receiver_faults=frozenset({DISK_WRITE_FAULT}))


CREATE_FIXTURES = {
    "missing folder": "NOSUCH/" + FILE_NAME,
    "path through a file": "PLAIN.TXT/" + FILE_NAME,
    "dangling symlink": FILE_NAME,
    "folder without write access": "LOCKED/" + FILE_NAME,
}


def create_fail_plan(fixtures):
    def make(kind, seed, rng):
        fixture = rng.choice(fixtures)
        content, data = file_data(rng, rng.randint(1, 3 * BLOCK))
        return Plan(kind, seed, content, data, 921600, cable(921600),
                    receive_name=CREATE_FIXTURES[fixture], fixture=fixture,
                    receiver_faults=CREATE_FAULTS)
    return make


def crc16_arc(data):
    """The block CRC: CRC-16/ARC (reflected 0xA001, initial 0, no final XOR)."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(data):
    """`data` (1 to 2048 bytes) as a valid frame on the line: SYN SYN, the
    length field (the length minus one) and the CRC of the data, each low
    byte first, then the data."""
    field, crc = len(data) - 1, crc16_arc(data)
    return bytes([SYN, SYN, field & 0xFF, field >> 8, crc & 0xFF, crc >> 8]) + data


# The one-byte frame of a zero byte, 16 16 00 00 00 00 00: SYN SYN before a
# run of zero bytes, as binary files hold them.
ZERO_FRAME = frame(b"\0")


def frames_file(rng, size):
    """Random data with a valid short frame every few dozen bytes: the frame
    of a zero byte, one followed by more zeros, or a frame of 1 to 17 random
    bytes with its real CRC. A receiver that hunts through a block's data
    for a header meets one of these long before anything else."""
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(rng.randint(0, 64))
        shape = rng.random()
        if shape < 0.35:
            out += ZERO_FRAME
        elif shape < 0.5:
            out += ZERO_FRAME + bytes(rng.randint(1, 32))
        else:
            out += frame(rng.randbytes(rng.randint(1, 17)))
    return bytes(out[:size])


def frames_size(rng, most_blocks):
    """A file of 2 to `most_blocks` blocks, often one byte either side of a
    block boundary."""
    blocks = rng.randint(2, most_blocks)
    choice = rng.random()
    if choice < 0.5:
        return blocks * BLOCK - rng.choice([0, 1, BLOCK - 1])
    return rng.randint((blocks - 1) * BLOCK + 1, blocks * BLOCK)


HANDSHAKE_BYTES = 8
FRAME_MIXES = ("stall", "noise", "stall and noise")
# The receiver's data step gives up after 1 s without a byte: most of these
# stalls, landing inside a block's data, outlast it.
STALL_MS = (1000, 2500)
# A block is sent at most eight times, so a run carries at most about eight
# times its clean line bytes: the most stalls a repeating one can make.
MOST_SENDS = 8


def frames_plan(kind, seed, rng):
    """A file full of valid short frames on a line that stalls, is noisy,
    or both. A stall of over a second inside a block's data makes the
    receiver's data step time out and hunt through the rest of the block;
    noise that damages a frame's lead does the same."""
    baud = rng.choice([9600, 115200, 115200])
    # Up to 4 blocks at 9600 baud (4.3 s of line time), 8 at 115200.
    size = frames_size(rng, 4 if baud == 9600 else 8)
    data = frames_file(rng, size)
    mix = rng.choice(FRAME_MIXES)
    extra, stall_s, stalls = [], 0.0, 0
    if "stall" in mix:
        stall_ms = rng.randint(*STALL_MS)
        extra += ["--stall-after-bytes", rng.randint(HANDSHAKE_BYTES + 1, line_bytes(size)),
                  "--stall-ms", stall_ms]
        stall_s, stalls = stall_ms / 1000, 1
        if baud == 115200 and rng.random() < 1 / 3:
            every = rng.randint(2 * BLOCK, 4 * BLOCK)
            extra += ["--stall-every-bytes", every]
            stalls += MOST_SENDS * line_bytes(size) // every
    if "noise" in mix:
        # At 9600 baud a noisier line makes each run a minute of resends.
        top = 1e-4 if baud == 115200 else 3e-5
        rate = 10 ** rng.uniform(-5, math.log10(top))
        extra += ["--bit-error-rate", f"{rate:.1e}", "--seed", seed]
    return Plan(kind, seed, "frames", data, baud, cable(baud, *extra), stall_s=stall_s, stalls=stalls)


# dos-peer's pair waits are a fixed 20 ms, which a character outlasts below
# about 600 baud; its runs pace the line as an old PC's port does.
DOS_BAUDS = (2400, 9600, 19200)
DRAW_MS = (0, 800)
END_NOISES = ("byte-before", "two-bits", "cancel-after")
DOS_NOISE_RATE = "0.00001"


def dos_file_data(rng, size):
    content = rng.choice(["random", "control", "frames"])
    if content == "control":
        return content, control_mix(rng, size)
    if content == "frames":
        return content, frames_file(rng, size)
    return content, rng.randbytes(size)


def dos_sender_args(rng, size, end_noise):
    """A DOS sender's timings: a window drawn for up to 0.8 s, sometimes a
    stall inside the first block's data, and the end run's noise."""
    args = ["--draw-ms", rng.randint(*DRAW_MS)]
    if size >= 2 and rng.random() < 0.3:
        args += ["--stall-after", rng.randint(1, min(size, BLOCK) - 1), "--stall-ms", rng.randint(*STALL_MS)]
    if end_noise:
        args += ["--end-noise", end_noise]
    return args


def dos_receiver_args(rng, size):
    """A DOS receiver's timings: a window drawn for up to 0.8 s, and
    sometimes Ctrl-X in the hunt after K good blocks, while a block is
    still to come (the key is read in the hunt for that block's header), so
    that the sender cannot have ended well; and whether it cancels."""
    args = ["--draw-ms", rng.randint(*DRAW_MS)]
    blocks = -(-size // BLOCK)
    cancels = blocks >= 1 and rng.random() < 0.3
    if cancels:
        args += ["--cancel-after-blocks", rng.randrange(blocks)]
    return args, cancels


def dos_peer_plan(kind, seed, rng):
    """VORBEX against the far side as the DOS program plays it: mostly a DOS
    sender and a VORBEX receiver, whose judgement of what it keeps matters
    most, sometimes the other way round."""
    baud = rng.choice(DOS_BAUDS)
    # Two blocks at 2400 baud are 17 s of line time; four at 9600, 8.7 s.
    most_blocks = 2 if baud == 2400 else 4
    dos_side = "sender" if rng.random() < 0.7 else "receiver"
    end_noise = rng.choice(END_NOISES) if dos_side == "sender" and rng.random() < 0.4 else ""
    # A short last block ends the receive before the end run comes, so the
    # end run's noise matters in a file of whole blocks (or none), which
    # only the end run ends; the other sizes show that noise after the end
    # changes nothing.
    if end_noise and rng.random() < 0.75:
        size = rng.randint(0, most_blocks) * BLOCK
    else:
        size = file_size(rng, most_blocks)
    content, data = dos_file_data(rng, size)
    if dos_side == "sender":
        dos_args = dos_sender_args(rng, size, end_noise)
        expects_failure = end_noise == "cancel-after" and size % BLOCK == 0
    else:
        dos_args, expects_failure = dos_receiver_args(rng, size)
    extra = ["--bit-error-rate", DOS_NOISE_RATE, "--seed", seed] if rng.random() < 0.25 else []
    return Plan(kind, seed, content, data, baud, cable(baud, *extra), dos_side=dos_side,
                dos_args=[str(arg) for arg in dos_args], expects_failure=expects_failure)


def kinds(running_as_root, tmpfs_works, has_dos_peer):
    """The kinds this machine can run, and a note for each one it cannot."""
    makers = {
        "noise-1e-5": noise_plan("0.00001"),
        "noise-1e-4": noise_plan("0.0001"),
        "noise-1e-3": noise_plan("0.001"),
        "hangup": hangup_plan,
        "signal": signal_plan,
        "frames": frames_plan,
    }
    notes = []
    if has_dos_peer:
        makers["dos-peer"] = dos_peer_plan
    else:
        notes.append("dos-peer skipped: the build folder has no tools/dos-peer")
    if tmpfs_works:
        makers["disk-full"] = disk_full_plan
    else:
        notes.append("disk-full skipped: this machine does not allow mounting a tmpfs")
    fixtures = sorted(CREATE_FIXTURES)
    if running_as_root:
        fixtures.remove("folder without write access")
        notes.append("create-fail: 'folder without write access' skipped when running as root")
    makers["create-fail"] = create_fail_plan(fixtures)
    return makers, notes


def make_plan(makers, kind, seed):
    return makers[kind](kind, seed, random.Random(f"{kind}:{seed}"))
