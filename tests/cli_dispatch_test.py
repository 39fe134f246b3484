"""Command words after the start-up secret: exact, case-sensitive match; an
unknown word gets a message and the usage text."""

import unittest

from kvxcli import CYAN, USAGE_MARK, paint, start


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


if __name__ == "__main__":
    unittest.main()
