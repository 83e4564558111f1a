#!/usr/bin/env python3
"""Boots the test guest in QEMU (TCG) and turns its console lines into a table
and an exit code. tools/vm-test.sh builds the kernel and the initramfs first.

  drive.py --kernel VMLINUZ --initrd INITRD --work DIR [--quick] [--limit-s N]

The guest's serial ports, joined in pairs by loopback socket chardevs (one
a server that does not wait, the other its client that reconnects):
  ttyS1 - ttyS2          the 8250 on QEMU's 16550A, to itself
  usb1 (port 1) - usb2   ftdi_sio on QEMU's FT232, to itself
  ttyS3 - usb3 (port 3)  8250 to FTDI
ttyS0 is the guest's console, read here line by line. When the guest asks
("VMTEST UNPLUG DEVICE CHARDEV") the adapter is pulled through the monitor:
the device goes, then its chardev, whose closing makes QEMU detach the
adapter at the other end of the socket too.
"""

import argparse
import os
import select
import socket
import subprocess
import sys
import time


def qemu_command(args, work):
    def sock(name):
        return os.path.join(work, f"{name}.sock")

    command = ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults",
               "-display", "none", "-no-reboot", "-kernel", args.kernel, "-initrd", args.initrd,
               "-append", "console=ttyS0 8250.nr_uarts=4 panic=-1 quiet loglevel=3"
               + (" vmtest.quick" if args.quick else ""),
               "-monitor", f"unix:{sock('monitor')},server=on,wait=off",
               "-serial", "stdio"]
    # 8250 ports: ttyS1 serves, ttyS2 is its client; ttyS3 serves the third adapter.
    command += ["-chardev", f"socket,id=s1,path={sock('s1-s2')},server=on,wait=off", "-serial", "chardev:s1",
                "-chardev", f"socket,id=s2,path={sock('s1-s2')},reconnect=1", "-serial", "chardev:s2",
                "-chardev", f"socket,id=s3,path={sock('s3-u3')},server=on,wait=off", "-serial", "chardev:s3"]
    command += ["-device", "qemu-xhci,id=xhci",
                "-chardev", f"socket,id=u1,path={sock('u1-u2')},server=on,wait=off",
                "-device", "usb-serial,id=usb1,chardev=u1,bus=xhci.0,port=1",
                "-chardev", f"socket,id=u2,path={sock('u1-u2')},reconnect=1",
                "-device", "usb-serial,id=usb2,chardev=u2,bus=xhci.0,port=2",
                "-chardev", f"socket,id=u3,path={sock('s3-u3')},reconnect=1",
                "-device", "usb-serial,id=usb3,chardev=u3,bus=xhci.0,port=3"]
    return command


class Monitor:
    """QEMU's human monitor on its unix socket."""

    def __init__(self, path):
        self.path = path

    def command(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path)
            s.settimeout(5)
            self._read_prompt(s)
            s.sendall(text.encode() + b"\n")
            return self._read_prompt(s).decode(errors="replace")

    @staticmethod
    def _read_prompt(s):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return data


def unplug(monitor, device, chardev, log):
    log.write(f"host: device_del {device}: {monitor.command('device_del ' + device)!r}\n")
    # The chardev is free once the device has gone.
    for _ in range(50):
        answer = monitor.command("chardev-remove " + chardev)
        log.write(f"host: chardev-remove {chardev}: {answer!r}\n")
        if "rror" not in answer.split("\n", 1)[-1]:
            return
        time.sleep(0.1)


def run_guest(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        if name.endswith(".sock"):
            os.unlink(os.path.join(work, name))
    console_path = os.path.join(work, "console.log")
    lines = []
    started = time.monotonic()
    with open(console_path, "w") as log:
        qemu = subprocess.Popen(qemu_command(args, work), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        monitor = Monitor(os.path.join(work, "monitor.sock"))
        pending = b""
        ended = False
        while True:
            left = args.limit_s - (time.monotonic() - started)
            if left <= 0:
                log.write("host: time limit, guest killed\n")
                qemu.kill()
                break
            ready, _, _ = select.select([qemu.stdout], [], [], min(left, 1.0))
            if not ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            for raw in complete:
                line = raw.decode(errors="replace").rstrip("\r")
                log.write(line + "\n")
                log.flush()
                lines.append(line)
                if args.verbose:
                    print(line, flush=True)
                words = line.split()
                if words[:2] == ["VMTEST", "UNPLUG"] and len(words) == 4:
                    unplug(monitor, words[2], words[3], log)
                elif words[:2] == ["VMTEST", "END"]:
                    ended = True
        try:
            qemu.wait(timeout=30)
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
    return lines, ended, time.monotonic() - started, console_path


def ratio_rows(lines):
    rows = []
    for line in lines:
        w = line.split()
        if w[:1] != ["RATIO"] or len(w) != 11:
            continue
        name, baud, size = w[1], int(w[2]), int(w[3])
        vorbex_s, limit_s = float(w[4]), float(w[5])

        def efficiency(seconds):
            return size / (seconds * baud / 10) if seconds > 0 else 0.0

        rows.append(f"{name:<14} {size // 1024:>4} KiB  VORBEX {vorbex_s:6.2f} s ({efficiency(vorbex_s):5.1%})"
                    f"  stop-and-wait {limit_s:6.2f} s ({efficiency(limit_s):5.1%})"
                    f"  ratio {limit_s / vorbex_s if vorbex_s > 0 else 0:4.2f}"
                    f"  CPU s sender/receiver: VORBEX {w[6]}/{w[7]}, stop-and-wait {w[8]}/{w[9]}"
                    f" (exit {w[10]})")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true", help="leave out the longest transfers")
    parser.add_argument("--limit-s", type=float, default=900)
    parser.add_argument("--verbose", action="store_true", help="echo the guest's console")
    args = parser.parse_args()

    lines, ended, wall_s, console_path = run_guest(args)
    cases = [line.split() for line in lines if line.startswith("CASE ")]
    cases = [w for w in cases if len(w) >= 5]
    print(f"{'case':<28} {'result':<6} {'seconds':>8}  detail")
    for w in cases:
        print(f"{w[1]:<28} {w[2]:<6} {w[-1]:>8}  {' '.join(w[3:-1])}")
    for line in lines:
        if line.startswith(("LATENCY ", "INFO ")):
            print(line)
    rows = ratio_rows(lines)
    if rows:
        print("VORBEX beside the bare stop-and-wait pair (line efficiency from the sender's wall time):")
        for row in rows:
            print("  " + row)
    failed = [w[1] for w in cases if w[2] != "PASS"]
    problems = []
    if not ended:
        problems.append("the guest did not finish its cases")
    if not cases:
        problems.append("the guest reported no cases")
    if failed:
        problems.append("failed: " + ", ".join(failed))
    print(f"guest run: {wall_s:.0f} s, {len(cases)} cases; console in {console_path}")
    if problems:
        print("VM lane FAILED: " + "; ".join(problems))
        return 1
    print("VM lane passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
