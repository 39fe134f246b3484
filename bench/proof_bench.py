"""Timing of the terminal proof and of the wallet command as a user feels it.

Each round runs `kvx41 wallet` on a fresh pseudo-terminal, answers its
prompts and takes the arrival time of every chunk of its output:

  proof        from the line "🔐 Deriving wallet proof... " to the next
               progress line: the 600000 PBKDF2-HMAC-SHA-256 iterations of the
               real deriveProofCLI inside kvx41;
  first batch  from typing the passphrase's Enter to the first batch screen
               being complete (its "Press ENTER" prompt on the terminal).

and, interleaved with it, the same PBKDF2 through OpenSSL in another program:
Debian's python3 timing hashlib.pbkdf2_hmac in-process (interpreter start-up
excluded). Medians over the rounds and the ratio kvx41 / OpenSSL are printed.

Usage: proof_bench.py KVX41_BINARY [ROUNDS]
"""

import fcntl
import os
import select
import statistics
import subprocess
import sys
import termios
import threading
import time

SECRET = "benchmark master secret"
PASSPHRASE = "bench passphrase"
ITERATIONS = 600000

OPENSSL_TIMER = r"""
import hashlib, sys, time
wall, cpu = time.perf_counter(), time.thread_time()
hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), b"kvx41-wallet-v1", %d, 32)
print(time.perf_counter() - wall, time.thread_time() - cpu)
""" % ITERATIONS


class Terminal:
    """The program on a pseudo-terminal; every output chunk is kept with the
    time it arrived."""

    def __init__(self, args):
        self.master, self.slave = os.openpty()
        env = dict(os.environ, TERM="xterm-256color")
        self.proc = subprocess.Popen(
            args, stdin=self.slave, stdout=self.slave, stderr=subprocess.DEVNULL, env=env,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.buf = bytearray()
        self.chunks = []  # (arrival time, length of buf after the chunk)
        self.cv = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            exited = self.proc.poll() is not None
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if chunk:
                    now = time.perf_counter()
                    with self.cv:
                        self.buf += chunk
                        self.chunks.append((now, len(self.buf)))
                        self.cv.notify_all()
                    continue
            if exited:
                with self.cv:
                    self.cv.notify_all()
                return

    def arrival(self, text, after=0, timeout=60):
        """Waits for text (at or after byte offset `after`); returns the time
        its last byte arrived and the offset just past it."""
        needle = text.encode()
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                at = self.buf.find(needle, after)
                if at >= 0:
                    end = at + len(needle)
                    for t, length in self.chunks:
                        if length >= end:
                            return t, end
                if time.monotonic() > deadline or not self.reader.is_alive():
                    raise RuntimeError("%r never appeared; output:\n%s"
                                       % (text, self.buf.decode("utf-8", "replace")))
                self.cv.wait(0.05)

    def wait_echo_off(self):
        while termios.tcgetattr(self.slave)[3] & termios.ECHO:
            time.sleep(0.001)

    def type(self, text):
        os.write(self.master, text.encode() + b"\r")
        return time.perf_counter()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join(5)
        os.close(self.master)
        os.close(self.slave)


def main_thread_cpu(pid):
    """CPU time in seconds of the process's main thread so far."""
    with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
        return int(f.read().split()[0]) / 1e9


def wallet_round(binary):
    """One `kvx41 wallet` run. Returns the proof's wall time and CPU time and
    the time from the passphrase's Enter to the first batch on screen.

    CPU time: the main thread's between two moments it is blocked (reading
    the passphrase; waiting on the first batch). All it does in between is the
    proof plus well under a millisecond of other work, and unlike wall time
    this holds on a loaded machine."""
    term = Terminal([binary, "wallet"])
    pid = term.proc.pid
    try:
        _, pos = term.arrival("Enter master secret: ")
        term.wait_echo_off()
        term.type(SECRET)
        _, pos = term.arrival("Word count (default 27): ", pos)
        term.type("")
        _, pos = term.arrival("Enter your Master Secret: ", pos)
        term.wait_echo_off()
        term.type(SECRET)
        _, pos = term.arrival("Optional passphrase (press Enter to skip): ", pos)
        term.wait_echo_off()
        cpu_before = main_thread_cpu(pid)
        entered = term.type(PASSPHRASE)
        proof_start, pos = term.arrival("🔐 Deriving wallet proof... ", pos)
        proof_end, pos = term.arrival("💰 Deriving wallet mnemonic... ", pos)
        _, pos = term.arrival("- Batch 1/9", pos)
        shown, pos = term.arrival("👉 Press ENTER for next 3 words", pos)
        term.arrival("Auto-exit in", pos)  # the countdown runs: main thread waits
        cpu = main_thread_cpu(pid) - cpu_before
        os.write(term.master, b"\x03")  # ^C ends the run
        term.proc.wait(30)
        return proof_end - proof_start, cpu, shown - entered
    finally:
        term.close()


def openssl_round():
    """OpenSSL's PBKDF2 in another program: (wall, CPU) seconds, in-process."""
    out = subprocess.run(["/usr/bin/python3", "-c", OPENSSL_TIMER, SECRET + PASSPHRASE],
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), float(out[1])


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7

    ours_wall, ours_cpu, theirs_wall, theirs_cpu, first_batch = [], [], [], [], []
    for _ in range(rounds):
        wall, cpu, batch = wallet_round(binary)
        ours_wall.append(wall)
        ours_cpu.append(cpu)
        first_batch.append(batch)
        wall, cpu = openssl_round()
        theirs_wall.append(wall)
        theirs_cpu.append(cpu)

    med = statistics.median

    def row(name, values):
        print("  %-44s %7.1f ms  (min %7.1f, max %7.1f)"
              % (name, med(values) * 1000, min(values) * 1000, max(values) * 1000))

    cpu_ratio = med(ours_cpu) / med(theirs_cpu)
    print("Terminal proof, PBKDF2-HMAC-SHA-256 x %d, medians of %d rounds (load average %s)"
          % (ITERATIONS, rounds, "%.2f %.2f %.2f" % os.getloadavg()))
    print(" CPU time:")
    row("kvx41 (deriveProofCLI in `kvx41 wallet`)", ours_cpu)
    row("OpenSSL (python3 hashlib, in-process)", theirs_cpu)
    print("  %-44s %7.3f     (target <= 0.4: %s)"
          % ("ratio kvx41 / OpenSSL", cpu_ratio, "met" if cpu_ratio <= 0.4 else "NOT met"))
    print(" wall time:")
    row("kvx41 (between its progress lines)", ours_wall)
    row("OpenSSL (python3 hashlib, in-process)", theirs_wall)
    print("  %-44s %7.3f" % ("ratio kvx41 / OpenSSL", med(ours_wall) / med(theirs_wall)))
    print("`kvx41 wallet` on a pseudo-terminal, wall time:")
    row("passphrase Enter -> first batch on screen", first_batch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
