"""No secret where the product does not show it: whole sessions with a known
master secret and passphrase (the terminal wallet and identity commands, and
every generation API route), then a search of standard output, standard
error, the audit log and every file the process wrote for the secret, the
passphrase, the proofs in hexadecimal and the mnemonic words.

Where the product shows something on purpose, it may appear there and only
there: the wallet words on the terminal's display, and the words in the
API answers (which are not searched: they are the answer)."""

import json
import os
import unicodedata
import unittest

from kvxcli import Session, STARTUP_SECRET, proof
from kvxweb import start_server

SECRET = "Zq7 únique-sëcret ①"
PASSPHRASE = "pp-únique ﬁ passphrase"


def needles(secret, passphrase, proofs=(), phrases=()):
    """What must not appear: each text in its typed form and in NFKD, the
    proofs in either letter case, and every run of three words of each
    mnemonic (a lone common word may appear in any text)."""
    out = set()
    for text in (secret, passphrase):
        out.add(text)
        out.add(unicodedata.normalize("NFKD", text))
    for p in proofs:
        out.add(p.lower())
        out.add(p.upper())
    for phrase in phrases:
        words = phrase.split(" ")
        for i in range(max(1, len(words) - 2)):
            out.add(" ".join(words[i:i + 3]))
    return out


def files_under(root):
    """Every file under root with its text."""
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                yield os.path.relpath(path, root), f.read().decode("utf-8", "replace")


class SecretSearchTest(unittest.TestCase):
    def assert_absent(self, where, text, forbidden):
        found = sorted(n for n in forbidden if n and n in text)
        self.assertEqual(found, [], "found in %s" % where)

    def test_terminal_sessions(self):
        runs = [
            (["--words", "9", "wallet"], "wallet"),
            (["--identity", "user 7", "identity"], "base"),
            (["--identity", "device 4242", "device"], "base"),
        ]
        for args, purpose in runs:
            with self.subTest(args=args):
                s = Session(args, to_file=True)
                self.addCleanup(s.close)
                s.secret("Enter master secret: ", STARTUP_SECRET)
                s.secret("🔑 Enter your Master Secret: ", SECRET)
                s.secret("🔑 Optional passphrase (press Enter to skip): ", PASSPHRASE)
                shown = s.read_display(3) if purpose == "wallet" else []
                self.assertEqual(s.wait(), 0, s.stderr())
                hexproof = proof(SECRET, PASSPHRASE, purpose).hex()
                # The display shows the words; nothing else of the secret.
                self.assert_absent("standard output", s.output(),
                                   needles(SECRET, PASSPHRASE, [hexproof]) | {STARTUP_SECRET})
                everything = needles(SECRET, PASSPHRASE, [hexproof], [" ".join(shown)] if shown else [])
                everything.add(STARTUP_SECRET)
                self.assert_absent("standard error", s.stderr(), everything)
                for name, text in files_under(s._own_cwd):
                    if name != "stdout":
                        self.assert_absent(name, text, everything)

    def test_every_api_route(self):
        srv = start_server()
        self.addCleanup(srv.stop)
        wallet_proof = proof(SECRET, PASSPHRASE, "wallet").hex()
        base_proof = proof(SECRET, PASSPHRASE, "base").hex()
        direct = {"secret": SECRET, "passphrase": PASSPHRASE}
        calls = [
            ("/api/generate-with-proof", {"proof": wallet_proof, "mode": 0, "wordCount": 24}),
            ("/api/generate-with-proof", {"proof": wallet_proof.upper(), "mode": 1, "wordCount": 24}),
            ("/api/get-base-mnemonic-with-proof", {"proof": base_proof}),
            ("/api/identity/from-mnemonic", {"index": 7}),
            ("/api/identity/from-mnemonic", {"index": 4242}),
            ("/api/get-base-mnemonic", direct),
            ("/api/server/generate", dict(direct, mode=0, wordCount=12)),
            ("/api/server/generate", dict(direct, mode=1, wordCount=12)),
            ("/api/generate", dict(direct, mode=0, wordCount=9)),
            ("/api/generate", dict(direct, mode=1, wordCount=24)),
            ("/api/identity", dict(direct, identityIndex=7)),
            ("/api/identity/mnemonic", direct),
            # Refusals must not echo what they refuse.
            ("/api/generate-with-proof", {"proof": wallet_proof + "0", "mode": 0}),
            ("/api/generate", {"secret": SECRET, "passphrase": PASSPHRASE, "mode": 7}),
        ]
        phrases = []
        for path, body in calls:
            with self.subTest(path=path):
                status, _, raw = srv.request("POST", srv.with_token(path), body=body, timeout=120)
                self.assertIn(status, (200, 400), raw)
                text = raw.decode("utf-8")
                self.assert_absent("the answer of " + path, text,
                                   needles(SECRET, PASSPHRASE, [wallet_proof, base_proof]))
                if '"result"' in text:
                    phrases.append(json.loads(text)["result"])
        srv.proc.terminate()
        srv.proc.wait(timeout=30)
        for reader in srv._readers:  # everything it wrote, read to the end
            reader.join(timeout=10)

        forbidden = needles(SECRET, PASSPHRASE, [wallet_proof, base_proof], phrases)
        self.assertTrue(srv.audit_log())
        self.assert_absent("standard output", srv.stdout_text(), forbidden)
        self.assert_absent("standard error", srv.stderr_text(), forbidden)
        for name, text in files_under(srv.workdir):
            self.assert_absent(name, text, forbidden)


if __name__ == "__main__":
    unittest.main()
