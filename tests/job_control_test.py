"""^Z and fg under a job-control shell (sh -i) on a real pseudo-terminal: a
stopped kvx41 leaves the terminal as it found it (echo on, no words on the
screen) and puts a hidden prompt's no-echo mode or the current batch back
when it continues."""

import re
import time
import unittest

from kvxcli import ANSI, MASKS, STARTUP_SECRET, kvx41_wallet
from kvxtest import PtyProcess, binary

SECRET = "Grüße aus Köln ①"
PASSPHRASE = "ﬁnal Ωmega"
SECRET_PROMPT = "🔑 Enter your Master Secret: "
PASSPHRASE_PROMPT = "🔑 Optional passphrase (press Enter to skip): "
SHELL_PROMPT = "sh$ "
LEAVE = "\x1b[2J\x1b[H\x1b[?1049l"


class Shell(PtyProcess):
    """An interactive sh with job control on its own pseudo-terminal.
    expect() moves forward: each match starts after the previous one."""

    def __init__(self):
        super().__init__(["-i"], program="/bin/sh", stderr_to_pty=True,
                         env={"PS1": SHELL_PROMPT, "TERM": "xterm-256color", "ENV": None,
                              "KVX41_BIN": binary()})
        self._pos = 0

    def text(self):
        return self.output().replace("\r\n", "\n")

    def expect(self, text, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            out = self.text()
            at = out.find(text, self._pos)
            if at >= 0:
                segment = out[self._pos:at + len(text)]
                self._pos = at + len(text)
                return segment
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("%r did not appear; output after the last match:\n%r"
                                     % (text, out[self._pos:]))
            time.sleep(0.01)

    def secret(self, prompt, text):
        self.expect(prompt)
        self.wait_echo(False)
        self.send(text + "\r")

    def stop(self):
        """Types ^Z and waits for the shell to report the job stopped."""
        self.send("\x1a")
        return self.expect("Stopped")

    def batch(self, b, batches):
        """Waits for batch b's screen and countdown; returns its words."""
        self.expect("- Batch %d/%d" % (b + 1, batches))
        screen = ANSI.sub("", self.expect("Final batch" if b + 1 == batches
                                          else "Press ENTER for next 3 words"))
        self.expect("Auto-exit in")
        return [w for _, w in re.findall(r"(\d+)\. (\S+)", screen) if not set(w) <= MASKS]


class StopAndContinueTest(unittest.TestCase):
    def test_stop_at_a_hidden_prompt_and_in_the_display(self):
        sh = Shell()
        self.addCleanup(sh.close)
        sh.expect(SHELL_PROMPT)
        sh.send('"$KVX41_BIN" --words 9 wallet\r')
        sh.secret("Enter master secret: ", STARTUP_SECRET)

        # ^Z at the hidden prompt, part of the secret typed: the terminal is
        # back as it was (echo on) while the job is stopped.
        sh.expect(SECRET_PROMPT)
        sh.wait_echo(False)
        sh.send("Grüße")
        sh.stop()
        self.assertEqual(sh.attrs_now(), sh.attrs_before)
        # fg: echo is off again before anything is typed; ^Z dropped the
        # part typed before it, so the whole secret is typed anew.
        sh.expect(SHELL_PROMPT)
        sh.send("fg\r")
        sh.wait_echo(False)
        sh.send(SECRET + "\r")
        sh.secret(PASSPHRASE_PROMPT, PASSPHRASE)

        # ^Z in the display: the words are wiped and the display's screen left
        # before the job stops; nothing is drawn while it is stopped.
        first = sh.batch(0, 3)
        stopped = sh.stop()
        self.assertIn(LEAVE, stopped)
        after_leave = stopped[stopped.rindex(LEAVE):]
        for word in first:
            self.assertNotIn(word, after_leave)
        self.assertEqual(sh.attrs_now(), sh.attrs_before)
        sh.expect(SHELL_PROMPT)
        sh.send("fg\r")
        # The display's screen again, with the same batch and a fresh countdown.
        sh.expect("\x1b[?1049h")
        self.assertEqual(sh.batch(0, 3), first)
        self.assertEqual(sh.expect(" seconds"), " 18 seconds")
        words = list(first)
        sh.send("\r")
        for b in (1, 2):
            words += sh.batch(b, 3)
            sh.send("\r")
        sh.expect("✅ Done. Memory zeroed.")
        sh.expect(SHELL_PROMPT)
        sh.send("echo status=$?\r")
        sh.expect("status=0")
        self.assertEqual(words, kvx41_wallet(SECRET, PASSPHRASE, 9))
        self.assertEqual(sh.attrs_now(), sh.attrs_before)
        sh.send("exit\r")
        self.assertEqual(sh.wait(), 0)

    def test_bg_leaves_the_terminal_to_the_shell_until_fg(self):
        sh = Shell()
        self.addCleanup(sh.close)
        sh.expect(SHELL_PROMPT)
        sh.send('"$KVX41_BIN" --words 3 wallet\r')
        sh.secret("Enter master secret: ", STARTUP_SECRET)
        sh.expect(SECRET_PROMPT)
        sh.wait_echo(False)
        sh.stop()
        sh.expect(SHELL_PROMPT)
        # Continued in the background, the job needs the terminal for its
        # hidden prompt: it stops again instead of switching the shell's echo off.
        sh.send("bg\r")
        sh.expect(SHELL_PROMPT)
        deadline = time.monotonic() + 30
        while True:
            sh.send("jobs\r")
            if "Stopped (tty" in sh.expect(SHELL_PROMPT):
                break
            self.assertLess(time.monotonic(), deadline, "the job never stopped again")
            time.sleep(0.05)
        self.assertEqual(sh.attrs_now(), sh.attrs_before)
        sh.send("fg\r")
        sh.wait_echo(False)
        sh.send(SECRET + "\r")
        sh.secret(PASSPHRASE_PROMPT, PASSPHRASE)
        words = sh.batch(0, 1)
        sh.send("\r")
        sh.expect("✅ Done. Memory zeroed.")
        sh.expect(SHELL_PROMPT)
        sh.send("echo status=$?\r")
        sh.expect("status=0")
        self.assertEqual(words, kvx41_wallet(SECRET, PASSPHRASE, 3))
        self.assertEqual(sh.attrs_now(), sh.attrs_before)


if __name__ == "__main__":
    unittest.main()
