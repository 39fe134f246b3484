"""The wallet command end to end on a pseudo-terminal: word count, secret and
passphrase prompts, the wallet words in both modes checked against an
independent derivation, failures, interrupts and output without ANSI support."""

import os
import re
import resource
import signal
import unittest

from kvxcli import (CYAN, DOUBLE_RULE, GREEN, RED, STARTUP_SECRET, YELLOW, Session, bip39_wallet,
                    kvx41_wallet, paint, start, without_embedded)

# NFKD changes both: "ü", "ö" decompose, "①" becomes "1", "ﬁ" becomes "fi",
# the ohm sign becomes omega.
SECRET = "Grüße aus Köln ①"
PASSPHRASE = "ﬁnal Ωmega"

RESET_SEQ = "\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K"
SECRET_PROMPT = "🔑 Enter your Master Secret: "
PASSPHRASE_PROMPT = "🔑 Optional passphrase (press Enter to skip): "


def derivation_lines(mode, count):
    """What the wallet prints after its passphrase prompt up to the display."""
    derive = "💰 Deriving wallet mnemonic... " if mode == "kvx41" else \
        "💰 Deriving BIP-39 wallet mnemonic... "
    return ("\n"  # the passphrase prompt's line end
            + "\n" + paint(GREEN, "🔐 Deriving wallet proof... ")
            + "\n" + paint(GREEN, derive)
            + "\n" + DOUBLE_RULE + "\n💰 WALLET MNEMONIC (%d words)\n" % count + DOUBLE_RULE + "\n"
            + "\n" + paint(RED, "⚠️  This mnemonic is for WALLET use ONLY!\n")
            + paint(RED, "⚠️  Do NOT use for identity verification!\n")
            + "\n\x1b[?1049h")


def closing_lines(passphrase):
    """What follows the display's clean-up up to the end of the output."""
    return (paint(GREEN, "✅ Screen cleared - memory zeroed\n")
            + "\n" + paint(GREEN, "✅ Done. Memory zeroed.\n")
            + paint(CYAN, "💡 Store this securely for wallet recovery.\n")
            + (paint(RED, "⚠️  You used a passphrase - you MUST remember it!\n") if passphrase else "")
            + RESET_SEQ)


class WalletTest(unittest.TestCase):
    def test_wallet_words_in_both_modes(self):
        # (args, answer at the word-count prompt or None when not asked,
        #  passphrase, mode, word count)
        cases = [
            (["wallet"], "", PASSPHRASE, "kvx41", 27),
            (["wallet"], " 10 words", PASSPHRASE, "kvx41", 10),
            (["--mode", "bip39", "wallet"], "many", PASSPHRASE, "bip39", 24),
            (["--words", "12", "--mode", "bip39", "wallet"], None, "", "bip39", 12),
        ]
        for args, count_answer, passphrase, mode, count in cases:
            with self.subTest(args=args, answer=count_answer):
                s = start(self, args)
                title = "💰 WALLET MNEMONIC GENERATOR [Mode: %s]" % mode.upper()
                first = paint(YELLOW, SECRET_PROMPT) if count_answer is None else \
                    paint(YELLOW, "📏 Word count (default %d): " % (27 if mode == "kvx41" else 24))
                head = s.expect(first)
                # Title, rule, the empty line after it, the prompt's own newline.
                self.assertTrue(head.endswith("\n" + paint(CYAN, title) + "\n" + DOUBLE_RULE
                                              + "\n\n\n" + first), head)
                if count_answer is not None:
                    s.send(count_answer + "\r")
                    s.expect(paint(YELLOW, SECRET_PROMPT))
                s.wait_echo(False)
                s.send(SECRET + "\r")
                # Nothing typed shows: the secret is not echoed.
                self.assertEqual(s.expect(paint(YELLOW, PASSPHRASE_PROMPT)),
                                 "\n\n" + paint(YELLOW, PASSPHRASE_PROMPT))
                s.wait_echo(False)
                s.send(passphrase + "\r")
                self.assertEqual(s.expect("\x1b[?1049h"), derivation_lines(mode, count))

                batches = (count + 2) // 3
                shown = s.read_display(batches)
                want = (kvx41_wallet if mode == "kvx41" else bip39_wallet)(SECRET, passphrase, count)
                self.assertEqual(shown, want)

                self.assertEqual(s.wait(), 0, s.stderr())
                out = s.output()
                self.assertTrue(out.endswith("\x1b[?1049l\x1b[?25h" + RESET_SEQ
                                             + closing_lines(passphrase)), out[-600:])
                self.assertNotIn(SECRET, out)
                self.assertEqual(s.attrs_now(), s.attrs_before)

    def test_end_of_input_at_a_hidden_prompt_ends_without_echo(self):
        # ^D on an empty line at either hidden prompt ends the command at once
        # (reading on with echo on would show the secret typed next).
        cases = [
            ("secret", False, paint(RED, "❌ secret must be at least 8 characters")),
            ("passphrase", True, paint(RED, "❌ No passphrase read: end of input")),
        ]
        for name, after_secret, message in cases:
            with self.subTest(name):
                s = start(self, ["--words", "9", "wallet"])
                if after_secret:
                    s.secret(SECRET_PROMPT, SECRET)
                    s.expect(PASSPHRASE_PROMPT)
                else:
                    s.expect(SECRET_PROMPT)
                s.wait_echo(False)
                s.send("\x04")
                self.assertEqual(s.wait(), 1, s.stderr())
                out = s.output()
                self.assertTrue(out.endswith(message + "\n"), out[-300:])
                self.assertEqual(s.attrs_now(), s.attrs_before)

    def test_refusals_end_with_status_1(self):
        # (args, secret, message after the last progress line or prompt)
        cases = [
            (["--words", "18", "--mode", "bip39", "wallet"], SECRET,
             paint(GREEN, "💰 Deriving BIP-39 wallet mnemonic... ")
             + paint(RED, "❌ Failed to derive wallet: invalid BIP39 word count: 18 (must be 12 or 24)")),
            # Refused with the count as given, not one cut down to fit.
            (["--words", "5000000000", "wallet"], SECRET,
             paint(GREEN, "💰 Deriving wallet mnemonic... ")
             + paint(RED, "❌ Failed to derive wallet: invalid word count: 5000000000 "
                          "(must be at most 1048576)")),
            (["--words", "9", "wallet"], "12345678",
             paint(RED, "❌ secret cannot be numbers only - please include letters or symbols")),
            (["--words", "9", "wallet"], "short",
             paint(RED, "❌ secret must be at least 8 characters")),
        ]
        for args, secret, message in cases:
            with self.subTest(args=args, secret=secret):
                s = start(self, args)
                s.secret(SECRET_PROMPT, secret)
                if secret == SECRET:
                    s.secret(PASSPHRASE_PROMPT, PASSPHRASE)
                self.assertEqual(s.wait(), 1, s.stderr())
                out = s.output()
                self.assertTrue(out.endswith(message + "\n"), out[-400:])
                self.assertNotIn("\x1b[?1049h", out)
                self.assertEqual(s.attrs_now(), s.attrs_before)


class TypedAheadTest(unittest.TestCase):
    """Keys typed before a hidden prompt or a batch appears never answer it."""

    def test_second_enter_after_the_passphrase_does_not_skip_batch_1(self):
        s = start(self, ["--words", "9", "wallet"])
        s.secret(SECRET_PROMPT, SECRET)
        s.expect(PASSPHRASE_PROMPT)
        s.wait_echo(False)
        s.send(PASSPHRASE + "\r\r")
        # Each batch waits for an Enter of its own: two Enters bring the final
        # batch, which then still waits for the third.
        for header in ("- Batch 1/3", "- Batch 2/3"):
            s.expect(header)
            s.expect("Auto-exit in")
            s.send("\r")
        s.expect("- Batch 3/3")
        s.expect("Auto-exit in")
        self.assertIsNone(s.proc.poll())
        self.assertNotIn("Screen cleared", s.output())
        s.send("\r")
        self.assertEqual(s.wait(), 0, s.stderr())
        out = s.output()
        self.assertEqual(out.count("- Batch 1/3"), 1)
        self.assertNotIn("Auto-exit for security", out)

    def test_pasted_secret_ending_in_cr_lf_leaves_the_passphrase_prompt_waiting(self):
        s = start(self, ["--words", "9", "wallet"])
        s.expect(SECRET_PROMPT)
        s.wait_echo(False)
        s.send(SECRET + "\r\n")
        # The line feed left over from the paste does not answer this prompt:
        # the passphrase typed next is the one the wallet is derived with.
        s.secret(PASSPHRASE_PROMPT, PASSPHRASE)
        self.assertEqual(s.read_display(3), kvx41_wallet(SECRET, PASSPHRASE, 9))
        self.assertEqual(s.wait(), 0, s.stderr())
        out = s.output()
        self.assertIn("You used a passphrase", out)
        self.assertNotIn(PASSPHRASE, out)


class TypedAtOnceTest(unittest.TestCase):
    """A secret typed the instant its hidden prompt appears (a password
    manager, a paste, a fast typist) is neither echoed nor dropped."""

    RUNS = 50

    def test_each_secret_typed_as_its_prompt_appears(self):
        typed = [("Enter master secret: ", STARTUP_SECRET),
                 (SECRET_PROMPT, "typed-at-once secret"),
                 (PASSPHRASE_PROMPT, "typed-at-once passphrase")]
        want = kvx41_wallet(typed[1][1], typed[2][1], 3)
        # The window between a prompt showing and echo going off is short:
        # many runs give every ordering of the two a chance to occur.
        for run in range(self.RUNS):
            s = Session(["--words", "3", "wallet"])
            try:
                s.type_on_sight([(prompt, text + "\r") for prompt, text in typed])
                self.assertEqual(s.read_display(1), want)
                self.assertEqual(s.wait(), 0, s.stderr())
                out = s.output()
                for _, text in typed:
                    self.assertNotIn(text, out)
            except AssertionError as e:
                raise AssertionError("run %d of %d: %s" % (run + 1, self.RUNS, e)) from None
            finally:
                s.close()


def core_limits(pid):
    """The soft and hard core-file limits of a running process."""
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max core file size"):
                return tuple(line[len("Max core file size"):].split()[:2])
    raise AssertionError("no core limit for %d" % pid)


class InterruptTest(unittest.TestCase):
    """An interrupt restores the terminal and ends with status 1 wherever it comes."""

    def on_display(self, s):
        s.secret(SECRET_PROMPT, SECRET)
        s.secret(PASSPHRASE_PROMPT, PASSPHRASE)
        s.expect("- Batch 1/3")
        s.expect("Auto-exit in")
        s.send("\x03")

    def at_wallet_secret(self, s):
        s.expect(SECRET_PROMPT)
        s.wait_echo(False)
        s.send("\x03")

    def test_interrupt_restores_the_terminal(self):
        # (name, session, steps up to the interrupt, whether the display was on)
        cases = [
            ("^C on the display", lambda: start(self, ["--words", "9", "wallet"]),
             self.on_display, True),
            ("^C at the wallet's secret prompt", lambda: start(self, ["--words", "9", "wallet"]),
             self.at_wallet_secret, False),
            ("SIGTERM at the start-up prompt", lambda: self.session(["wallet"]),
             self.terminate_at_startup, False),
            ("^\\ on the display", lambda: start(self, ["--words", "9", "wallet"]),
             self.quit_on_display, True),
            ("^\\ at the wallet's passphrase prompt",
             lambda: start(self, ["--words", "9", "wallet"]), self.quit_at_passphrase, False),
        ]
        # Core files would be allowed if the program did not forbid them.
        soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, (soft, hard))
        for name, make, steps, display in cases:
            with self.subTest(name):
                s = make()
                steps(s)
                self.assertEqual(s.wait(), 1, s.stderr())
                out = s.output()
                # In this order, each once.
                pieces = ["\r\x1b[K" + paint(RED, "^C\n")]
                if display:
                    pieces += ["\x1b[?1049l\x1b[?25h" + RESET_SEQ
                               + paint(GREEN, "✅ Screen cleared - memory zeroed\n")]
                # "\r\n" reaches the test as "\r\r\n" (the terminal adds a CR).
                pieces += [RESET_SEQ + "\r\n" + paint(YELLOW, "⚠️  Interrupted - memory zeroed\n")
                           + paint(GREEN, "⚠️  Terminal restored\n")]
                at = 0
                for piece in pieces:
                    found = out.find(piece, at)
                    self.assertGreaterEqual(found, 0, "%r missing after offset %d in\n%r"
                                            % (piece, at, out))
                    at = found + len(piece)
                self.assertEqual(out.count("Interrupted - memory zeroed"), 1)
                self.assertEqual("Screen cleared" in out, display)
                self.assertNotIn("Batch 2/3", out)
                self.assertNotIn("Done. Memory zeroed", out)
                self.assertEqual(s.attrs_now(), s.attrs_before)
                self.assertEqual([f for f in os.listdir(s.cwd) if "core" in f], [])

    def quit_on_display(self, s):
        s.secret(SECRET_PROMPT, SECRET)
        s.secret(PASSPHRASE_PROMPT, PASSPHRASE)
        s.expect("- Batch 1/3")
        s.expect("Auto-exit in")
        s.send("\x1c")

    def quit_at_passphrase(self, s):
        s.secret(SECRET_PROMPT, SECRET)
        s.expect(PASSPHRASE_PROMPT)
        s.wait_echo(False)
        # Before any key: the process forbids core files and reading its memory.
        self.assertEqual(core_limits(s.proc.pid), ("0", "0"))
        s.send("\x1c")

    def session(self, args):
        s = Session(args)
        self.addCleanup(s.close)
        return s

    def terminate_at_startup(self, s):
        s.expect("Enter master secret: ")
        s.wait_echo(False)
        s.proc.send_signal(signal.SIGTERM)


class WithoutAnsiTest(unittest.TestCase):
    def test_output_to_a_file_has_only_embedded_sequences(self):
        s = start(self, ["--words", "4", "wallet"], to_file=True)
        s.secret(SECRET_PROMPT, SECRET)
        s.secret(PASSPHRASE_PROMPT, PASSPHRASE)
        self.assertEqual(s.read_display(2), kvx41_wallet(SECRET, PASSPHRASE, 4))
        self.assertEqual(s.wait(), 0, s.stderr())
        out = s.output()
        self.assertNotIn("\x1b", without_embedded(out))
        # The embedded sequences are still there: banner title and display header.
        self.assertIn("ZORV Mnemonic System v2.0.0 \x1b[38;5;51m[KVX-41]\x1b[0m", out)
        self.assertIn("(4 WORDS) \x1b[38;5;51m[KVX-41]\x1b[0m - Batch 2/2", out)
        self.assertIn("🔑 Enter your Master Secret: \n\n🔑 Optional passphrase", out)
        self.assertTrue(re.search(r"\n{50}✅ Screen cleared - memory zeroed\n\n✅ Done\. Memory zeroed\.\n"
                                  r"💡 Store this securely for wallet recovery\.\n"
                                  r"⚠️  You used a passphrase - you MUST remember it!\n$", out),
                        out[-300:])
        self.assertEqual(s.attrs_now(), s.attrs_before)


if __name__ == "__main__":
    unittest.main()
