"""Start-up of the kvx41 executable: word-list checks, options, help and
version, mode check, the master-secret prompt and the web-mode start."""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from kvxtest import PtyProcess, binary, child_env, run

STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
STARTUP_LINES = [
    "🔐 Verifying wordlist integrity...",
    "✅ Wordlists verified: firstname=9000, lastname=9000, fingerprint=2048",
]
USAGE_MARK = "  help        Show this help message"
OPTION_LIST_MARK = "Usage of kvx41:"


def log_lines(text, strict=True):
    """The lines of a log text with their date-time prefix checked and removed.
    Not strict: other lines (the audit log's) are left out."""
    lines = []
    for line in text.splitlines():
        m = re.match(STAMP + "(.*)$", line)
        if m is not None:
            lines.append(m.group(1))
        elif strict:
            raise AssertionError("log line without date-time prefix: %r" % line)
    return lines


class HelpAndVersionTest(unittest.TestCase):
    def test_version_follows_wordlist_log_lines(self):
        for args in (["--version"], ["-version=true", "wallet"], ["--mode", "BIP39", "--version"]):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, "KVX-41 v2.0.0\n")
                self.assertEqual(log_lines(r.stderr), STARTUP_LINES)
        # Both streams together: the version line comes after the log lines.
        merged = subprocess.run([binary(), "--version"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=child_env(), timeout=60).stdout.decode()
        self.assertTrue(merged.endswith("\nKVX-41 v2.0.0\n"), merged)

    def test_help_anywhere_prints_usage(self):
        for args in (["wallet", "-h"], ["--words", "many", "--bogus", "--help"],
                     ["--passphrase", "-h"], ["-h", "--version"]):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(USAGE_MARK, r.stdout)
                self.assertNotIn("KVX-41 v2.0.0", r.stdout)
                self.assertNotIn("Enter master secret", r.stdout)

    def test_help_request_of_the_parser_lists_options(self):
        for args in (["-help"], ["--words", "5", "-help", "wallet"], ["-h=1"]):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(OPTION_LIST_MARK, r.stderr)
                self.assertIn("-verify-interval duration", r.stderr)


WORDLISTS = os.path.join(os.environ.get("KVX_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))), "pkg", "shared", "wordlists")


class TamperedWordListTest(unittest.TestCase):
    """A copy of the executable whose built-in fingerprint list (and, for the
    checks behind the digest, manifest) was altered refuses to run."""

    def tampered(self, replace):
        """A copy of kvx41 with every built-in copy of the fingerprint text and
        the manifest's digest of it changed; returns its path."""
        with open(binary(), "rb") as f:
            exe = f.read()
        for old, new in replace:
            self.assertEqual(len(old), len(new))
            self.assertGreater(exe.count(old), 0)
            exe = exe.replace(old, new)
        path = os.path.join(tempfile.mkdtemp(prefix="kvx41-tampered-"), "kvx41")
        self.addCleanup(shutil.rmtree, os.path.dirname(path), ignore_errors=True)
        with open(path, "wb") as f:
            f.write(exe)
        os.chmod(path, 0o755)
        return path

    def test_altered_list_is_refused_with_status_1(self):
        with open(os.path.join(WORDLISTS, "fingerprint.txt"), "rb") as f:
            text = f.read()
        with open(os.path.join(WORDLISTS, "checksums.json")) as f:
            digest = json.load(f)["fingerprint"]["checksum"].encode()
        changed = text.replace(b"\nability\n", b"\nabilitx\n")
        doubled = text.replace(b"\nability\n", b"\nabandon\n")
        new_digest = hashlib.sha3_512(doubled).hexdigest().encode()
        cases = [
            ("a word changed", [(text, changed)],
             "fingerprint wordlist checksum mismatch:\n  expected: %s\n  got:      %s\n"
             "  ⚠️  FILE MAY BE TAMPERED!" % (digest.decode(),
                                              hashlib.sha3_512(changed).hexdigest())),
            ("a word doubled, digest to match", [(text, doubled), (digest, new_digest)],
             "fingerprint wordlist contains duplicate: abandon"),
        ]
        for name, replace, message in cases:
            with self.subTest(name):
                exe = self.tampered(replace)
                r = subprocess.run([exe, "--words", "9", "wallet"], stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, env=child_env(),
                                   cwd=os.path.dirname(exe), timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout,
                                 "⚠️  Warning: Wordlist verification failed at init: %s\n" % message)
                self.assertRegex(r.stderr, "^%s%s\n%s%s\n$" % (
                    STAMP, re.escape("🔐 Verifying wordlist integrity..."),
                    STAMP, re.escape("❌ CRITICAL: Wordlist verification failed: " + message)))


class OptionErrorTest(unittest.TestCase):
    def test_malformed_options_end_with_status_2(self):
        cases = [
            (["--bogus"], "-bogus"),
            (["--words", "many"], '"many" for option -words'),
            (["--words"], "-words"),
            (["--debug=maybe", "wallet"], '"maybe" for option -debug'),
            (["--verify-interval", "10"], '"10" for option -verify-interval'),
            (["--identity", "admin 5"],
             "\"admin 5\" for option -identity: identity type must be 'user' or 'device'"),
            (["--identity", "admin five"], "invalid identity value: five"),
            (["--identity", "user 1000"], "user identity must be between 1 and 999"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn(message, r.stderr)
                self.assertIn(OPTION_LIST_MARK, r.stderr)

    def test_mode_is_case_sensitive(self):
        r = run(["--mode", "BIP39", "wallet"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "❌ Invalid mode: BIP39 (must be kvx41 or bip39)\n")
        self.assertEqual(log_lines(r.stderr), STARTUP_LINES)


class MasterSecretTest(unittest.TestCase):
    def test_no_terminal_is_fatal(self):
        r = run(["wallet"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "Enter master secret: \n")
        last = log_lines(r.stderr)[-1]
        self.assertTrue(last.startswith("Failed to read master secret: "), r.stderr)

    def typed(self, secret, args=()):
        """Types secret at the prompt without echo; returns status, terminal output, stderr."""
        with PtyProcess(list(args), env={"TERM": "xterm-256color"}) as p:
            p.expect("Enter master secret: ")
            p.wait_echo(False)
            p.send_line(secret)
            status = p.wait()
            return status, p.output(), p.stderr_text()

    def test_length_is_counted_in_bytes(self):
        status, out, err = self.typed("abcdefg")
        self.assertEqual(status, 1)
        self.assertEqual(log_lines(err)[-1], "❌ Master secret must be at least 8 characters")
        self.assertNotIn("abcdefg", out)

        # Four two-byte characters are 8 bytes: accepted. Without a command the
        # usage text follows, with status 1.
        status, out, err = self.typed("éééé")
        self.assertEqual(status, 1, err)
        self.assertNotIn("Master secret must be", err)
        self.assertIn(USAGE_MARK, out)
        self.assertNotIn("éééé", out)


class WebModeTest(unittest.TestCase):
    def start_web(self, args, until="Save this token"):
        """Runs web mode until `until` is logged (or it ends), then stops it;
        returns stdout and stderr. Web mode never asks for a secret."""
        proc = subprocess.Popen([binary(), *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=child_env())
        try:
            deadline = time.monotonic() + 30
            err = b""
            while until.encode() not in err and time.monotonic() < deadline:
                line = proc.stderr.readline()
                if not line:
                    break
                err += line
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            out, rest = proc.communicate(timeout=30)
        return out.decode(), (err + rest).decode()

    def test_token_and_base_url(self):
        out, err = self.start_web(["--web", "internal", "--listen", "127.0.0.1:0",
                                   "--external-url", "https://kvx.example.com"])
        self.assertNotIn("Enter master secret", out)
        lines = log_lines(err, strict=False)
        self.assertIn("🌐 Using external URL: https://kvx.example.com", lines)
        tokens = [l for l in lines if l.startswith("🔐 Access token: ")]
        self.assertEqual(len(tokens), 1, err)
        self.assertRegex(tokens[0], r"^🔐 Access token: [0-9a-f]{64}$")
        self.assertIn("📋 Save this token - you'll need it for API access", lines)

        # Any other word is internal mode, which without an external URL
        # advertises none.
        out, err = self.start_web(["--web", "yes", "--listen", "127.0.0.1:0"])
        self.assertIn("🔐 Access token: ", err)
        self.assertFalse([l for l in err.splitlines() if "external URL" in l], err)

    def test_periodic_integrity_check_runs_in_web_mode(self):
        out, err = self.start_web(["--web", "internal", "--listen", "127.0.0.1:0",
                                   "--verify-interval", "100ms"],
                                  until="✅ Periodic wordlist verification passed")
        lines = log_lines(err, strict=False)
        self.assertIn("🔐 Performing periodic wordlist integrity check...", lines)
        self.assertIn("✅ Periodic wordlist verification passed", lines)
        self.assertNotIn("Core wordlist integrity check", err)


if __name__ == "__main__":
    unittest.main()
