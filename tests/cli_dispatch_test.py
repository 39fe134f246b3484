"""Command words after the start-up secret: exact, case-sensitive match; an
unknown word gets a message and the usage text."""

import os
import unittest

from kvxcli import CYAN, SOURCE_DIR, USAGE_MARK, paint, start

GOLDEN = os.path.join(SOURCE_DIR, "tests", "golden")


def golden(name):
    with open(os.path.join(GOLDEN, name + ".txt"), encoding="utf-8", newline="") as f:
        return f.read()


class DispatchTest(unittest.TestCase):
    def test_command_words(self):
        # (command word, status, message before the usage text or None)
        cases = [
            ("help", 0, None),
            ("Wallet", 1, "❌ Unknown command: Wallet\n"),
            ("VERIFY", 1, "❌ Unknown command: VERIFY\n"),
            ("generate-all", 1, "❌ Unknown command: generate-all\n"),
        ]
        for word, status, message in cases:
            with self.subTest(word):
                s = start(self, [word, "extra", "args"])
                self.assertEqual(s.wait(), status, s.stderr())
                out = s.output()
                after_prompt = out[out.index("Enter master secret: ") + len("Enter master secret: "):]
                usage = "\n" + paint(CYAN, "Usage:") + "\n"
                self.assertTrue(after_prompt.startswith("\n" + (message or "") + usage),
                                after_prompt[:300])
                self.assertIn(USAGE_MARK, out)
                self.assertNotIn("SECURITY NOTICE", out)


class BannerAndUsageTextTest(unittest.TestCase):
    def test_whole_texts_in_both_modes_with_and_without_colour(self):
        # The banner opens a command ("verify" shows it before its prompt);
        # "help" prints the usage text. Files under tests/golden hold both
        # texts as they must appear, escape sequences included.
        for mode in ("kvx41", "bip39"):
            for ansi in (True, False):
                for text, command in (("banner", "verify"), ("usage", "help")):
                    name = "%s_%s_%s" % (text, mode, "ansi" if ansi else "plain")
                    with self.subTest(name):
                        s = start(self, ["--mode", mode, command], to_file=not ansi)
                        if command == "verify":
                            s.expect("Enter mnemonic")
                        else:
                            self.assertEqual(s.wait(), 0, s.stderr())
                        out = s.output()
                        after_prompt = out[out.index("Enter master secret: \n") + 22:]
                        self.assertTrue(after_prompt.startswith(golden(name)),
                                        "%r\n!=\n%r" % (after_prompt[:3000], golden(name)))


if __name__ == "__main__":
    unittest.main()
