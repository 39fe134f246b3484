"""Helpers for end-to-end tests that run the real kvx41 executable.

    from kvxtest import run, PtyProcess

    r = run(["--version"])                    # stdin /dev/null, output captured as text
    with PtyProcess(["wallet"]) as p:         # stdin/stdout on a pseudo-terminal
        p.expect("Enter master secret: ")
        p.wait_echo(False)                    # the child switched echo off
        p.send_line("correct horse")
        p.type_on_sight([("Secret: ", "x\r")])  # typed the moment "Secret: " shows
        status = p.wait()
        p.output(), p.stderr_text()

The binary is taken from the environment variable KVX41_BIN. Children run in
a fresh temporary working directory unless cwd is given.
"""

import fcntl
import os
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time


def binary():
    """Path of the kvx41 executable under test."""
    return os.environ["KVX41_BIN"]


def child_env(extra=None):
    """The test's environment with extra entries on top (a value of None removes the entry)."""
    env = dict(os.environ)
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(args, *, input=None, env=None, cwd=None, timeout=60):
    """Runs kvx41 with args; stdin is /dev/null unless input (text) is given.
    Returns the CompletedProcess with stdout and stderr as text."""
    own = None
    if cwd is None:
        own = cwd = tempfile.mkdtemp(prefix="kvx41-")
    try:
        return subprocess.run(
            [binary(), *args],
            input=input,
            stdin=subprocess.DEVNULL if input is None else None,
            capture_output=True, text=True, encoding="utf-8", errors="replace",
            env=child_env(env), cwd=cwd, timeout=timeout)
    finally:
        if own:
            shutil.rmtree(own, ignore_errors=True)


class PtyProcess:
    """kvx41 (or another program) with standard input and output on a new
    pseudo-terminal that is the child's controlling terminal, so typed ^C
    sends SIGINT. Standard error goes to a pipe, or to the terminal too with
    stderr_to_pty=True."""

    def __init__(self, args, *, env=None, cwd=None, program=None, stderr_to_pty=False,
                 rows=24, cols=80, stdout_path=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        # The terminal's attributes before the child touched them.
        self.attrs_before = termios.tcgetattr(self.slave)
        self._own_cwd = None
        if cwd is None:
            self._own_cwd = cwd = tempfile.mkdtemp(prefix="kvx41-")
        # With stdout_path, standard output goes to that file instead of the
        # terminal (input stays on the terminal).
        self._stdout_file = open(stdout_path, "w+b") if stdout_path else None

        def make_controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            [program or binary(), *args],
            stdin=self.slave, stdout=self._stdout_file or self.slave,
            stderr=self.slave if stderr_to_pty else subprocess.PIPE,
            env=child_env(env), cwd=cwd, start_new_session=True,
            preexec_fn=make_controlling_terminal)
        self._lock = threading.Condition()
        self._out = bytearray()
        self._err = bytearray()
        self._done = False
        self._typist = []
        self._typist_from = 0
        self._readers = [threading.Thread(target=self._pump_pty, daemon=True)]
        if not stderr_to_pty:
            self._readers.append(threading.Thread(target=self._pump_err, daemon=True))
        for t in self._readers:
            t.start()

    def _pump_pty(self):
        # The parent keeps the slave open (for its attributes), so the end of
        # the child is seen through its exit, then what is left is drained.
        while True:
            exited = self.proc.poll() is not None
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if chunk:
                    with self._lock:
                        self._out += chunk
                        self._type_what_showed()
                        self._lock.notify_all()
                    continue
            if exited:
                break
        with self._lock:
            self._done = True
            self._lock.notify_all()

    def _pump_err(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            with self._lock:
                self._err += chunk
                self._lock.notify_all()

    def _type_what_showed(self):
        # Called with the lock held, by the reader right after it read.
        while self._typist:
            prompt, data = self._typist[0]
            at = self._out.find(prompt.encode(), self._typist_from)
            if at < 0:
                return
            self._typist_from = at + len(prompt.encode())
            self._typist.pop(0)
            os.write(self.master, data.encode() if isinstance(data, str) else data)

    def type_on_sight(self, answers):
        """Types each (prompt, data) of answers the moment its prompt shows on
        the terminal, in order, from the thread that reads the terminal: as a
        program typing into it would, with no wait in between. Each prompt is
        looked for after the previous one, the first from the start of the
        output (one already shown is answered at once). Returns at once."""
        with self._lock:
            self._typist = list(answers)
            self._typist_from = 0
            self._type_what_showed()

    def output(self):
        """Everything written to the terminal so far, as text (line ends are \\r\\n)."""
        with self._lock:
            return self._out.decode("utf-8", "replace")

    def stderr_text(self):
        """Everything written to standard error so far (when it is a pipe)."""
        with self._lock:
            return self._err.decode("utf-8", "replace")

    def expect(self, text, timeout=30.0):
        """Waits until text has appeared on the terminal; returns the output.
        Fails with the output so far when it does not appear in time."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while text.encode() not in self._out:
                left = deadline - time.monotonic()
                if left <= 0 or self._done:
                    raise AssertionError("%r did not appear; terminal output so far:\n%s\n"
                                         "stderr:\n%s" % (text, self._out.decode("utf-8", "replace"),
                                                          self._err.decode("utf-8", "replace")))
                self._lock.wait(min(left, 0.1))
            return self._out.decode("utf-8", "replace")

    def attrs_now(self):
        """The terminal's attributes now."""
        return termios.tcgetattr(self.slave)

    def echo_on(self):
        """Whether the terminal currently echoes input."""
        return bool(self.attrs_now()[3] & termios.ECHO)

    def wait_echo(self, on, timeout=10.0):
        """Waits until the child has switched echo on or off."""
        deadline = time.monotonic() + timeout
        while self.echo_on() != on:
            if time.monotonic() > deadline:
                raise AssertionError("echo did not turn %s" % ("on" if on else "off"))
            time.sleep(0.01)

    def send(self, data):
        """Types data (text or bytes) on the terminal."""
        os.write(self.master, data.encode() if isinstance(data, str) else data)

    def send_line(self, text):
        """Types text and Enter."""
        self.send(text + "\r")

    def wait(self, timeout=30.0):
        """Waits for the child to end and its output to be read; returns its status."""
        status = self.proc.wait(timeout)
        for t in self._readers:
            t.join(timeout)
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for t in self._readers:
            t.join(5)
        if self.proc.stderr:
            self.proc.stderr.close()
        if self._stdout_file:
            self._stdout_file.close()
        os.close(self.master)
        os.close(self.slave)
        if self._own_cwd:
            shutil.rmtree(self._own_cwd, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
