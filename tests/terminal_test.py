"""End-to-end tests of the terminal layer through a real pseudo-terminal.

They run tests/tools/display_driver (path in KVX_DISPLAY_DRIVER), which calls
the real terminal operations: the interactive display, the secret read and
the output primitives.
"""

import os
import re
import subprocess
import termios
import threading
import time
import unittest

DRIVER = os.environ.get("KVX_DISPLAY_DRIVER", "")

ESC = "\x1b"
# Sequences that stay in the output also without ANSI support: the mode tag
# inside the display header and the countdown line's own colour.
EMBEDDED = re.compile(
    r"\x1b\[38;5;(?:51m\[KVX-41\]|208m\[BIP-39\])\x1b\[0m"
    r"|\x1b\[38;5;226m⏱  Auto-exit in \d+ seconds[^\x1b]*\x1b\[0m"
)


class PtyProcess:
    """The driver on a fresh pseudo-terminal, its output collected in the background."""

    def __init__(self, args, term="xterm-256color"):
        self.master, self.slave = os.openpty()
        self.attrs_before = termios.tcgetattr(self.slave)
        env = {k: v for k, v in os.environ.items() if k != "TERM"}
        if term is not None:
            env["TERM"] = term
        self.proc = subprocess.Popen(
            [DRIVER] + args, stdin=self.slave, stdout=self.slave, stderr=self.slave,
            env=env, start_new_session=True)
        self._buf = b""
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self._lock:
                self._buf += data

    def text(self):
        with self._lock:
            return self._buf.decode("utf-8", "replace")

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.text()
            if predicate(out):
                return out
            time.sleep(0.02)
        raise AssertionError("timed out; output so far:\n%r" % self.text())

    def wait_for_echo(self, on, timeout=10.0):
        """Waits until the terminal's echo flag is on (or off)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if bool(termios.tcgetattr(self.slave)[3] & termios.ECHO) == on:
                return
            time.sleep(0.01)
        raise AssertionError("echo never turned %s" % ("on" if on else "off"))

    def send(self, data):
        os.write(self.master, data)

    def finish(self, timeout=10.0):
        """Waits for the exit; returns (status, output, attributes after)."""
        status = self.proc.wait(timeout=timeout)
        self.wait_for(lambda out: "DRIVER-DONE" in out)
        attrs_after = termios.tcgetattr(self.slave)
        return status, self.text(), attrs_after

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.slave)
        os.close(self.master)


def words(n):
    return ["w%02d" % i for i in range(1, n + 1)]


@unittest.skipUnless(DRIVER and os.path.exists(DRIVER), "KVX_DISPLAY_DRIVER not built")
class InteractiveDisplayTest(unittest.TestCase):
    def spawn(self, args, term="xterm-256color"):
        p = PtyProcess(args, term)
        self.addCleanup(p.close)
        return p

    def test_enter_moves_through_batches(self):
        ws = words(10)
        p = self.spawn(["display", " ".join(ws), "kvx41"])
        for b in range(4):
            header = "Batch %d/4" % (b + 1)
            prompt = "Final batch" if b == 3 else "Press ENTER for next 3 words"
            # The whole screen of this batch is out once its prompt follows its header.
            out = p.wait_for(lambda o: header in o and prompt in o.split(header, 1)[1])
            for i, w in enumerate(ws):
                self.assertEqual(w in out, i // 3 <= b, "%s at batch %d" % (w, b + 1))
            p.send(b"\n")
        status, out, attrs_after = p.finish()
        self.assertEqual(status, 0)
        self.assertNotIn("Auto-exit for security", out)
        self.assertIn("🔐 YOUR MNEMONIC (10 WORDS) \x1b[38;5;51m[KVX-41]\x1b[0m - Batch 4/4", out)
        # Alternate screen entered before the first batch and left at the end.
        self.assertLess(out.index("\x1b[?1049h"), out.index("Batch 1/4"))
        self.assertLess(out.index("Batch 4/4"), out.index("\x1b[?1049l"))
        self.assertLess(out.index("\x1b[?1049l"), out.index("✅ Screen cleared - memory zeroed"))
        self.assertEqual(attrs_after, p.attrs_before)

    def test_time_out_ends_the_display(self):
        # Both displays run at once, each waiting out its own 18 seconds: a
        # time-out in the first of two batches, and one in the last batch
        # after Enter moved past the first.
        ws = words(6)
        first = self.spawn(["display", " ".join(ws), "bip39"])
        last_words = words(4)
        last = self.spawn(["display", " ".join(last_words), "kvx41"])
        last.wait_for(lambda o: "Auto-exit in 18 seconds if idle..." in o)
        last.send(b"\n")
        last.wait_for(lambda o: "Auto-exit in 18 seconds... (Enter to exit now)" in o)
        first.wait_for(lambda o: "Auto-exit in 18 seconds if idle..." in o)

        # In an earlier batch the display ends at once; later words never show.
        status, out, attrs_after = first.finish(timeout=30)
        self.assertEqual(status, 0)
        self.assertIn("\x1b[38;5;208m[BIP-39]\x1b[0m - Batch 1/2", out)
        self.assertIn("Auto-exit in 1 seconds if idle...", out)
        self.assertIn("⏱  Auto-exit for security", out)
        self.assertNotIn("Batch 2/2", out)
        for w in ws[3:]:
            self.assertNotIn(w, out)
        self.assertLess(out.index("Auto-exit for security"), out.index("✅ Screen cleared"))
        self.assertEqual(attrs_after, first.attrs_before)

        # In the last batch it ends as Enter would: the countdown line cleared,
        # the auto-exit line, the cursor hidden, then the usual clean-up.
        status, out, attrs_after = last.finish(timeout=30)
        self.assertEqual(status, 0)
        final = out.split("Batch 2/2", 1)[1]
        self.assertIn("w04", final)
        self.assertRegex(final, re.escape("Auto-exit in 1 seconds... (Enter to exit now)\x1b[0m    ")
                         + re.escape("\r" + " " * 140 + "\r\r\n")
                         + re.escape("\r\n⏱  Auto-exit for security\r\n")
                         + re.escape("\x1b[?25l\x1b[?1049l\x1b[?25h"))
        self.assertEqual(final.count("Auto-exit for security"), 1)
        self.assertIn("✅ Screen cleared - memory zeroed", final)
        self.assertEqual(attrs_after, last.attrs_before)

    def test_password_is_not_echoed_and_edited_bytes_are_applied(self):
        p = self.spawn(["password"])
        p.wait_for(lambda o: "secret> " in o)
        p.wait_for_echo(False)
        # b, then backspace (byte 8) removes it; ^V passes a literal carriage
        # return, which is dropped; "ﬁ" becomes "fi" in NFKD; the trailing
        # space stays (no trimming).
        p.send("ab\x08c\x16\rd \ufb01 \n".encode())
        p.wait_for_echo(True)
        p.send(b"   the next line  \n")
        status, out, attrs_after = p.finish()
        self.assertEqual(status, 0)
        self.assertIn("PASSWORD=" + "acd fi ".encode().hex(), out)
        # The following read got exactly the next line.
        self.assertIn("NEXT=[the next line]", out)
        # Nothing of the secret appears between the prompt and the next line's echo.
        between = out.split("secret> ", 1)[1].split("the next line", 1)[0]
        self.assertEqual(between.strip(), "")
        self.assertEqual(attrs_after, p.attrs_before)

    def test_password_falls_back_to_plain_line_without_terminal(self):
        proc = subprocess.run([DRIVER, "password"], input=b"  padded secret  \nnext\n",
                              capture_output=True, timeout=10)
        self.assertEqual(proc.returncode, 0)
        out = proc.stdout.decode()
        self.assertIn("PASSWORD=" + b"padded secret".hex(), out)
        self.assertIn("NEXT=[next]", out)


@unittest.skipUnless(DRIVER and os.path.exists(DRIVER), "KVX_DISPLAY_DRIVER not built")
class AnsiDecisionTest(unittest.TestCase):
    PLAIN = "[W]P" + "\n" * 50 + "DRIVER-DONE\n"
    ANSI_RESET = "\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K"
    ANSI = ("[\x1b[31mW\x1b[0m]\x1b[38;5;196mP\x1b[0m\x1b[2J\x1b[H" + ANSI_RESET
            + "DRIVER-DONE\n")

    def run_to_file(self, args, term, keys=None):
        """Runs with standard output to a pipe and keys (or nothing) on standard input."""
        env = {k: v for k, v in os.environ.items() if k != "TERM"}
        env["TERM"] = term
        stdin = {"input": keys} if keys is not None else {"stdin": subprocess.DEVNULL}
        proc = subprocess.run([DRIVER] + args, capture_output=True, env=env, timeout=30, **stdin)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout.decode()

    def run_on_pty(self, args, term, keys=b""):
        p = PtyProcess(args, term)
        self.addCleanup(p.close)
        if keys:
            p.wait_for(lambda o: "Final batch" in o)
            p.send(keys)
        status, out, _ = p.finish(timeout=30)
        self.assertEqual(status, 0)
        # The pseudo-terminal turns each line end into CR LF.
        return out.replace("\r\n", "\n")

    def test_primitives_follow_the_decision(self):
        cases = [
            ("pty, xterm", lambda: self.run_on_pty(["primitives"], "xterm"), self.ANSI),
            ("pty, dumb", lambda: self.run_on_pty(["primitives"], "dumb"), self.PLAIN),
            ("pty, empty TERM", lambda: self.run_on_pty(["primitives"], ""), self.PLAIN),
            ("pty, no TERM", lambda: self.run_on_pty(["primitives"], None), self.PLAIN),
            ("file, xterm", lambda: self.run_to_file(["primitives"], "xterm"), self.PLAIN),
        ]
        for name, run, want in cases:
            with self.subTest(name):
                self.assertEqual(run(), want)

    def test_display_without_ansi_keeps_only_embedded_sequences(self):
        cases = [
            ("pty, dumb", lambda: self.run_on_pty(["display", "solo", "kvx41"], "dumb", b"\n")),
            ("file, xterm", lambda: self.run_to_file(["display", "w1 w2 w3 w4", "bip39"],
                                                     "xterm", keys=b"\n\n")),
        ]
        for name, run in cases:
            with self.subTest(name):
                out = run()
                self.assertIn("YOUR MNEMONIC", out)
                self.assertIn("✅ Screen cleared - memory zeroed\n", out)
                self.assertIn("\n" * 50, out)  # screen clear without ANSI
                self.assertNotIn(ESC, EMBEDDED.sub("", out))

    def test_empty_mnemonic_only_cleans_up(self):
        out = self.run_to_file(["display", "   ", "kvx41"], "dumb")
        self.assertEqual(out.strip("\n"), "✅ Screen cleared - memory zeroed\nDRIVER-DONE")


if __name__ == "__main__":
    unittest.main()
