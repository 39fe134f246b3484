"""The identity commands ("identity", "device", "generate") end to end on a
pseudo-terminal: which number is asked for and when, the identity shown
checked against an independent derivation, range errors."""

import unittest

from kvxcli import (CYAN, DOUBLE_RULE, GREEN, ORANGE, RED, RESET, YELLOW, identity, paint, start,
                    without_embedded)

SECRET = "Ünïcode sëcret ﬁve"
PASSPHRASE = "pass Ⅸ"

RESET_SEQ = "\x1b[0m\x1b[?25h\x1b[?7h\r\x1b[K"
SECRET_PROMPT = "🔑 Enter your Master Secret: "
PASSPHRASE_PROMPT = "🔑 Optional passphrase (press Enter to skip): "
USER_PROMPT = "📛 User Identity Index (default 1, range 1-999): "
DEVICE_PROMPT = "📟 Device ID (default 1000, range 1000-9999999): "
TYPE_PROMPT = "Identity type (user/device, default user): "


def identity_output(index, passphrase, mode, ansi):
    """Everything after the passphrase prompt up to the end of the output."""
    def c(color, text):
        return paint(color, text) if ansi else text

    f = identity(SECRET, passphrase, index)
    tag = paint(CYAN, "[KVX-41]") if mode == "kvx41" else paint(ORANGE, "[BIP-39]")
    if index < 1000:
        progress = "👤 Deriving User Identity #%03d from mnemonic... " % index
        title = "✅ YOUR USER IDENTITY"
        number = "   " + paint(CYAN, "User Index:") + "  #%03d\n" % index
        fields = ("   📛 Full Name:        %s\n" % f["full_name"]
                  + "   🆔 User Identity:    %s\n" % f["user_identity"]
                  + "   🔍 Fingerprint:      %s\n" % f["fingerprint"]
                  + "   🔐 Full Fingerprint: %s\n" % f["full_fp"])
        closing = (c(CYAN, "💡 This is your USER identity - safe to share.\n")
                   + c(RED, "⚠️  NEVER share your Master Secret or Passphrase!\n")
                   + c(CYAN, "💡 User #%03d is deterministic — same secret = same identity\n"
                       % index))
    else:
        progress = "📱 Deriving Device Identity #%07d from mnemonic... " % index
        title = "✅ YOUR DEVICE IDENTITY"
        number = "   " + paint(CYAN, "Device ID:") + "  %07d\n" % index
        fields = ("   📟 Device Name:     %s\n" % f["full_name"]
                  + "   🌐 Device FQDN:     %s\n" % f["user_identity"]
                  + "   🔍 Fingerprint:     %s\n" % f["fingerprint"]
                  + "   🔐 Full Fingerprint: %s\n" % f["full_fp"])
        closing = (c(CYAN, "💡 This is your DEVICE identity - safe to share for device "
                           "authentication.\n")
                   + c(RED, "⚠️  NEVER share your Master Secret or Passphrase!\n")
                   + c(CYAN, "💡 Device ID %07d is deterministic — same secret = same device "
                             "name\n" % index))
    return ("\n"  # the passphrase prompt's line end
            + "\n" + c(GREEN, "🔐 Deriving proof... ")
            + "\n" + c(GREEN, "📝 Deriving base mnemonic from proof... ")
            + "\n" + c(GREEN, progress)
            + "\n" + DOUBLE_RULE + "\n" + c(GREEN, title) + "\n" + DOUBLE_RULE + "\n"
            + "\n" + number + "   " + paint(CYAN, "Mode:") + "  " + tag + "\n"
            + "\n" + fields
            + "\n" + DOUBLE_RULE + "\n"
            + "\n" + closing
            + "\n" + (RESET_SEQ if ansi else ""))


class IdentityTest(unittest.TestCase):
    def test_identity_shown(self):
        # (args, TERM, answers before the secret, passphrase, number shown, mode)
        cases = [
            # Without the option: user 1 and device 1000 come without a question.
            (["identity"], "xterm", [], PASSPHRASE, 1, "kvx41"),
            (["device"], "xterm", [], "", 1000, "kvx41"),
            (["--identity", "device 5000", "device"], "xterm", [], PASSPHRASE, 5000, "kvx41"),
            # The option chose a device, so "identity" asks; the mode changes only the tag.
            (["--mode", "bip39", "--identity", "device 5000", "identity"], "xterm",
             [(USER_PROMPT, "7")], PASSPHRASE, 7, "bip39"),
            (["--identity", "user 42", "generate"], "xterm", [], PASSPHRASE, 42, "kvx41"),
            (["generate"], "dumb", [(TYPE_PROMPT, "DeViCe"), (DEVICE_PROMPT, "2500000")],
             PASSPHRASE, 2500000, "kvx41"),
        ]
        titles = {"identity": "🆔 USER IDENTITY GENERATOR", "device": "📱 DEVICE IDENTITY GENERATOR",
                  "generate": "🔐 KVX-41 GENERATOR"}
        for args, term, answers, passphrase, index, mode in cases:
            with self.subTest(args=args):
                ansi = term != "dumb"
                s = start(self, args, term=term)
                for prompt, text in answers:
                    s.answer(prompt, text)
                head = s.expect(SECRET_PROMPT)
                for prompt in (USER_PROMPT, DEVICE_PROMPT, TYPE_PROMPT):
                    if prompt not in [p for p, _ in answers]:
                        self.assertNotIn(prompt, s.output())
                if not answers:
                    title = titles[args[-1]] + " [Mode: %s]" % mode.upper()
                    self.assertTrue(head.endswith(
                        "\n" + (paint(CYAN, title) if ansi else title) + "\n" + DOUBLE_RULE
                        + "\n\n\n" + (YELLOW if ansi else "") + SECRET_PROMPT), head)
                s.wait_echo(False)
                s.send(SECRET + "\r")
                s.secret(PASSPHRASE_PROMPT, passphrase)
                self.assertEqual(s.wait(), 0, s.stderr())
                out = s.output()
                rest = out[out.index(PASSPHRASE_PROMPT) + len(PASSPHRASE_PROMPT):]
                if ansi:
                    self.assertTrue(rest.startswith(RESET))  # the prompt's colour ends
                    rest = rest[len(RESET):]
                else:
                    self.assertNotIn("\x1b", without_embedded(out))
                self.assertEqual(rest, identity_output(index, passphrase, mode, ansi))
                self.assertNotIn(SECRET, out)
                self.assertEqual(s.attrs_now(), s.attrs_before)

    def test_refusals_end_with_status_1(self):
        # (args, answers, secret or None when not asked, message)
        cases = [
            (["--identity", "device 5000", "identity"], [(USER_PROMPT, "1000")], None,
             "❌ Invalid user index: 1000 (must be 1-999)"),
            (["--identity", "user 7", "device"], [(DEVICE_PROMPT, "999")], None,
             "❌ Invalid device ID: 999 (must be 1000-9999999)"),
            # 0 at generate's prompt makes the generator ask again; letters then leave 0.
            (["generate"], [(TYPE_PROMPT, ""), (USER_PROMPT, "0"), (USER_PROMPT, "abc")], None,
             "❌ Invalid user index: 0 (must be 1-999)"),
            (["generate"], [(TYPE_PROMPT, "device"), (DEVICE_PROMPT, "10000000")], None,
             "❌ Invalid device ID: 10000000 (must be 1000-9999999)"),
            # A number too large to hold is no number: the value stays 0, so the
            # generator asks again, and 0 is refused (never a wrapped-around value).
            (["--identity", "device 5000", "identity"],
             [(USER_PROMPT, "18446744073709551621"), (USER_PROMPT, "20000000000000000000")],
             None, "❌ Invalid user index: 0 (must be 1-999)"),
            (["--identity", "user 7", "device"],
             [(DEVICE_PROMPT, "18446744073709552616"), (DEVICE_PROMPT, "1" + "0" * 40)], None,
             "❌ Invalid device ID: 0 (must be 1000-9999999)"),
            (["device"], [], "12345678",
             "❌ secret cannot be numbers only - please include letters or symbols"),
        ]
        for args, answers, secret, message in cases:
            with self.subTest(args=args, answers=answers):
                s = start(self, args)
                for prompt, text in answers:
                    s.answer(prompt, text)
                if secret is not None:
                    s.secret(SECRET_PROMPT, secret)
                self.assertEqual(s.wait(), 1, s.stderr())
                out = s.output()
                self.assertTrue(out.endswith(paint(RED, message) + "\n"), out[-300:])
                self.assertEqual(SECRET_PROMPT in out, secret is not None)
                self.assertNotIn("Deriving proof", out)


if __name__ == "__main__":
    unittest.main()
