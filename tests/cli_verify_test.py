"""The verify and validate commands end to end on a pseudo-terminal: mode by
word count, word and checksum checks, the messages and their order."""

import unicodedata
import unittest

from mnemonic import Mnemonic

from kvxcli import (BLUE, CYAN, DOUBLE_RULE, GREEN, PURPLE, RED, RESET, YELLOW, paint, start,
                    without_embedded, words_from_entropy)

RESET_SEQ = "\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K"
PROMPT = "📝 Enter mnemonic to verify: "

BIP39_12 = Mnemonic("english").to_mnemonic(bytes(range(16))).split()
BIP39_24 = Mnemonic("english").to_mnemonic(bytes(range(100, 132))).split()
NINE = words_from_entropy(bytes(32), 9)  # list words; KVX-41 has no checksum


def valid_block(count, mode, ansi):
    def c(color, text):
        return paint(color, text) if ansi else text
    return ("\n" + c(PURPLE, "📋 Detected mode: " + mode) + "\n"
            + "\n" + c(GREEN, "✅ Valid mnemonic!") + "\n"
            + "   Word Count:  %d\n" % count
            + "   Mode:        %s\n" % mode
            + ("   Checksum:    ✓ Valid\n" if mode == "BIP39" else "")
            + (RESET_SEQ if ansi else ""))


class VerifyTest(unittest.TestCase):
    def verify(self, typed, term="xterm"):
        """Types a line at the verify prompt; returns status, the output after
        the typed line's echo, and the whole output."""
        s = start(self, ["verify"], term=term)
        head = s.expect(PROMPT)
        ansi = term != "dumb"
        title = paint(CYAN, "🔍 VERIFY MNEMONIC") if ansi else "🔍 VERIFY MNEMONIC"
        self.assertTrue(head.endswith("\n" + title + "\n" + DOUBLE_RULE + "\n\n"
                                      + (BLUE if ansi else "") + PROMPT), head)
        s.send(typed + "\r")
        status = s.wait()
        out = s.output()
        after = out[out.index(PROMPT) + len(PROMPT):]
        if ansi:
            self.assertTrue(after.startswith(RESET), after)
            after = after[len(RESET):]
        # The terminal echoes the line as typed.
        self.assertTrue(after.startswith(typed + "\n"), after)
        return status, after[len(typed) + 1:], out

    def test_valid_mnemonics(self):
        # (typed line, TERM, word count, mode)
        cases = [
            (" ".join(BIP39_12), "xterm", 12, "BIP39"),
            (" ".join(BIP39_12), "dumb", 12, "BIP39"),
            # Capitals, runs of spaces and a tab between words, spaces around.
            ("  " + "   ".join(w.upper() for w in BIP39_24[:12]) + "\t"
             + " ".join(w.capitalize() for w in BIP39_24[12:]) + "  ", "xterm", 24, "BIP39"),
            (" ".join(NINE), "xterm", 9, "KVX41"),
            # Unicode spaces: no-break (NFKD makes it a space) and line separator.
            ("\u00a0".join(NINE[:5]) + "\u2028" + " ".join(NINE[5:]), "xterm", 9, "KVX41"),
        ]
        for typed, term, count, mode in cases:
            with self.subTest(typed=typed, term=term):
                status, rest, out = self.verify(typed, term)
                self.assertEqual(status, 0)
                self.assertEqual(rest, valid_block(count, mode, term != "dumb"))
                if term == "dumb":
                    self.assertNotIn("\x1b", without_embedded(out))

    def test_refused_mnemonics(self):
        nine_plus_three = NINE + ["abandon", "ability", "able"]
        wrong_last = BIP39_12[:11] + ["zoo"]
        for words in (nine_plus_three, wrong_last):
            self.assertFalse(Mnemonic("english").check(" ".join(words)))
        bad = list(BIP39_12)
        bad[1], bad[4] = "Zebraa", "bär"
        # (typed line, mode detected or None, message)
        cases = [
            ("", None, "❌ No words entered"),
            ("   \t ", None, "❌ No words entered"),
            (" ".join(BIP39_12[:10]), None, "❌ Invalid word count: 10"),
            # Both notes, in order, as typed (in NFKD form); the checksum
            # would fail too, but words come first.
            (" ".join(bad), "BIP39",
             unicodedata.normalize("NFKD", "❌ Invalid words: 2:Zebraa, 5:bär")),
            # Nine good words plus three more make twelve: BIP-39 rules.
            (" ".join(nine_plus_three), "BIP39", "❌ Invalid BIP39 checksum"),
            (" ".join(wrong_last), "BIP39", "❌ Invalid BIP39 checksum"),
            (" ".join(NINE[:8] + ["notaword"]), "KVX41", "❌ Invalid words: 9:notaword"),
        ]
        for typed, mode, message in cases:
            with self.subTest(typed=typed):
                status, rest, _ = self.verify(typed)
                self.assertEqual(status, 1)
                detected = "" if mode is None else \
                    "\n" + paint(PURPLE, "📋 Detected mode: " + mode) + "\n"
                self.assertEqual(rest, detected + paint(RED, message) + "\n")


class ValidateTest(unittest.TestCase):
    def test_report(self):
        s = start(self, ["validate"])
        self.assertEqual(s.wait(), 0, s.stderr())
        out = s.output()
        self.assertTrue(out.endswith(
            "\n" + paint(CYAN, "📊 STATISTICAL VALIDATION") + "\n" + DOUBLE_RULE + "\n"
            + "\n" + paint(YELLOW, "This test generates 10,000 mnemonics and analyzes distribution.\n")
            + "\n" + paint(BLUE, "Running validation... ")
            + "\n" + paint(GREEN, "   Wordlist size: 2048 words\n")
            + paint(YELLOW, "   Statistical validation placeholder.\n")
            + "\n" + paint(GREEN, "✅ Validation check complete")
            + "\n" + RESET_SEQ), out[-600:])


if __name__ == "__main__":
    unittest.main()
