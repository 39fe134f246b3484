"""End-to-end tests of the generation API: the proof routes, the direct routes
and the mnemonic sessions, against a real kvx41 web service on loopback.

Mnemonics and identities from proofs are checked against an independent
computation in this file (PBKDF2 proof, SHAKE256 word selection, SHA3-512
identity names), BIP-39 answers against python3-mnemonic.
"""

import hashlib
import json
import os
import time
import unicodedata
import unittest

from mnemonic import Mnemonic

from kvxcli import kvx41_pipeline, user_identity_record
from kvxweb import ServerTestCase

SRC = os.environ.get("KVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))


def _list(name):
    with open(os.path.join(SRC, "pkg", "shared", "wordlists", name), encoding="utf-8") as f:
        return f.read().split()


WORDS = _list("fingerprint.txt")
FIRST = _list("firstname.txt")
LAST = _list("lastname.txt")
BIP39 = Mnemonic("english")

IDENTITY_KEYS = ["identity_index", "first_name", "last_name", "full_name", "user_identity",
                 "fingerprint", "full_fp", "mode", "created_at"]
SECRET_NUMBERS_ONLY = "secret cannot be numbers only - please include letters or symbols"
SECRET_TOO_SHORT = "secret must be at least 8 characters"


def nfkd(text):
    return unicodedata.normalize("NFKD", text)


def proof(secret, passphrase, purpose):
    """The client-side proof: PBKDF2-HMAC-SHA-256 over secret + passphrase."""
    password = (nfkd(secret) + nfkd(passphrase)).encode("utf-8")
    salt = b"kvx41-" + purpose.encode() + b"-v1"
    return hashlib.pbkdf2_hmac("sha256", password, salt, 600000, 32)


def words_from_entropy(entropy, count):
    """KVX-41 words of an entropy value: SHAKE256, 4 bytes per word, mixed position."""
    x = hashlib.shake_256(entropy).digest(4 * count)
    out = []
    for i in range(count):
        e = int.from_bytes(x[4 * i:4 * i + 4], "big")
        out.append(WORDS[(e ^ ((i * 0x9E3779B1) & 0xFFFFFFFF)) % len(WORDS)])
    return " ".join(out)


def identity_from_mnemonic(mnemonic, index):
    """Name and fingerprint fields of a numbered identity from a base mnemonic."""
    h = hashlib.sha3_512(("%s|%d" % (mnemonic, index)).encode()).digest()
    u = [int.from_bytes(h[2 * k:2 * k + 2], "big") for k in range(10)]
    if index < 1000:
        first, last = FIRST[u[0] % len(FIRST)], LAST[u[1] % len(LAST)]
        fp = [WORDS[x % len(WORDS)] for x in u[2:7]]
        user = "%s.%s:%s-%s.zorv" % (first.lower(), last.lower(), fp[0], fp[1])
        fingerprint, full_fp = "-".join(fp[:2]), "-".join(fp)
    else:
        w = [WORDS[x % len(WORDS)] for x in u]
        first, last = w[0] + "-" + w[1], w[2] + "-" + w[3]
        user = "%s-%s.%s-%s.zorv" % tuple(w[:4])
        fingerprint, full_fp = "-".join(w[4:8]), "-".join(w[4:10])
    return {"identity_index": index, "first_name": first, "last_name": last,
            "full_name": first + "." + last, "user_identity": user,
            "fingerprint": fingerprint, "full_fp": full_fp, "mode": "kvx41"}


def call(srv, path, body=None, method="POST", token="query"):
    """One request with the access token in the query, the header, or nowhere.

    Returns (status, headers, raw body, parsed JSON or None).
    """
    headers = {}
    if token == "query":
        path = srv.with_token(path)
    elif token == "header":
        headers["X-Access-Token"] = srv.token
    status, hdrs, raw = srv.request(method, path, body, headers)
    try:
        parsed = json.loads(raw)
    except ValueError:
        parsed = None
    return status, hdrs, raw, parsed


def served_lines(srv, path):
    """Audit lines of served (200) calls of one route."""
    line = "API: POST %s from 127.0.0.1 - Status: 200" % path
    return [l for l in srv.audit_log().splitlines() if l.endswith(line)]


def assert_identity(test, got, expected):
    test.assertEqual(list(got), IDENTITY_KEYS)
    test.assertEqual({k: got[k] for k in expected}, expected)
    test.assertLess(abs(got["created_at"] - time.time()), 120)


class GenerationRoutesTest(ServerTestCase):
    def test_wallet_from_proof_matches_independent_derivation(self):
        # Composed non-ASCII input: the client normalises it before the proof.
        p = proof("Crème brûlée ½ Ωmega", "naïve ﬁsh", "wallet")
        for hex_proof in (p.hex(), p.hex().upper()):
            status, hdrs, raw, _ = call(self.srv, "/api/generate-with-proof",
                                        {"proof": hex_proof, "mode": 0, "wordCount": 27})
            self.assertEqual(status, 200)
            self.assertEqual(hdrs.get("Content-Type"), "application/json")
            self.assertEqual(hdrs.get("Cache-Control"), "no-store")
            expected = words_from_entropy(p, 27)
            self.assertEqual(raw, json.dumps({"result": expected, "success": True},
                                              separators=(",", ":")).encode() + b"\n")

        for count, entropy in ((12, p[:16]), (24, p)):
            status, _, _, body = call(self.srv, "/api/generate-with-proof",
                                      {"PROOF": p.hex(), "Mode": 1, "WORDCOUNT": count})
            self.assertEqual(status, 200)
            self.assertEqual(body["result"], BIP39.to_mnemonic(entropy))
            self.assertTrue(BIP39.check(body["result"]))
        self.assertTrue(served_lines(self.srv, "/api/generate-with-proof"))

    def test_proof_route_refusals(self):
        good = proof("refusal secret", "", "wallet").hex()
        cases = [
            # (body, status, error) for /api/generate-with-proof
            ({"mode": 0, "wordCount": 9}, 400, "Proof required"),
            ("null", 400, "Proof required"),
            ({"proof": good[:63], "mode": 0}, 400, "Invalid proof length"),
            ({"proof": good + "a", "mode": 0}, 400, "Invalid proof length"),
            ({"proof": good[:63] + "g", "mode": 0}, 400, "Invalid proof format"),
            ({"proof": good, "mode": 2, "wordCount": 9}, 400, "Invalid mode"),
            ({"proof": good[:63], "mode": 2}, 400, "Invalid proof length"),
            ({"proof": good, "mode": "1", "wordCount": 12}, 400, "Invalid request"),
            ({"proof": good, "mode": 0, "wordCount": 1.5}, 400, "Invalid request"),
            ("", 400, "Invalid request"),
            ("{\"proof\":", 400, "Invalid request"),
            ("[1,2]", 400, "Invalid request"),
            ({"proof": good, "mode": 1, "wordCount": 13}, 500,
             "invalid BIP39 word count: 13 (must be 12 or 24)"),
            ({"proof": good, "mode": 0, "wordCount": -1}, 500,
             "invalid word count: -1 (must be 0 or more)"),
            # Counts beyond 32 bits are refused with the number sent, not a clamped one.
            ({"proof": good, "mode": 0, "wordCount": 2**32 + 12}, 500,
             "invalid word count: 4294967308 (must be at most 1048576)"),
            ({"proof": good, "mode": 0, "wordCount": -2**40}, 500,
             "invalid word count: -1099511627776 (must be 0 or more)"),
            ({"proof": good, "mode": 1, "wordCount": 2**32 + 12}, 500,
             "invalid BIP39 word count: 4294967308 (must be 12 or 24)"),
        ]
        served_before = served_lines(self.srv, "/api/generate-with-proof")
        for body, status, error in cases:
            with self.subTest(body=body):
                got_status, hdrs, raw, _ = call(self.srv, "/api/generate-with-proof", body)
                self.assertEqual((got_status, raw),
                                 (status, b'{"error":"' + error.encode() + b'"}\n'))
                self.assertEqual(hdrs.get("Content-Type"), "application/json")
        self.assertEqual(served_lines(self.srv, "/api/generate-with-proof"), served_before)

    def test_wrong_method_answers(self):
        json_style = ["/api/generate-with-proof", "/api/get-base-mnemonic-with-proof",
                      "/api/identity/from-mnemonic", "/api/get-base-mnemonic",
                      "/api/server/generate"]
        plain_style = ["/api/generate", "/api/identity", "/api/identity/mnemonic"]
        for path in json_style + plain_style:
            with self.subTest(path=path):
                status, hdrs, raw, _ = call(self.srv, path, method="GET")
                self.assertEqual(status, 405)
                if path in json_style:
                    self.assertEqual(hdrs.get("Content-Type"), "application/json")
                    self.assertEqual(raw, b'{"error":"Method not allowed"}\n')
                else:
                    self.assertEqual(hdrs.get("Content-Type"), "text/plain; charset=utf-8")
                    self.assertEqual(hdrs.get("X-Content-Type-Options"), "nosniff")
                    self.assertEqual(raw, b"Method not allowed\n")

    def test_server_generate(self):
        cases = [
            ({"secret": "7 bytes", "mode": 5}, 400, "Secret must be at least 8 characters"),
            ({"secret": "long enough", "mode": 5}, 400, "Invalid mode"),
            ({"secret": "long enough", "mode": "0"}, 400, "Invalid request"),
            ({"secret": "12345678", "mode": 0, "wordCount": 12}, 500, SECRET_NUMBERS_ONLY),
            ({"secret": "long enough", "mode": 1, "wordCount": 18}, 500,
             "invalid BIP39 word count: 18 (must be 12 or 24)"),
        ]
        for body, status, error in cases:
            with self.subTest(body=body):
                got_status, _, _, got = call(self.srv, "/api/server/generate", body)
                self.assertEqual((got_status, got), (status, {"error": error}))

        # BIP-39 applies no secret policy: digits only is fine in mode 1.
        status, hdrs, raw, body = call(self.srv, "/api/server/generate",
                                       {"secret": "12345678", "passphrase": "Pässword",
                                        "mode": 1, "wordCount": 12})
        self.assertEqual(status, 200)
        self.assertEqual(hdrs.get("Content-Type"), "application/json")
        self.assertEqual(list(body), ["success", "result"])
        self.assertEqual(body["result"],
                         BIP39.to_mnemonic(Mnemonic.to_seed("12345678", "Pässword")[:16]))
        self.assertTrue(BIP39.check(body["result"]))

        # One full KVX-41 run (256 MiB), composed input normalised by the service.
        status, _, _, body = call(self.srv, "/api/server/generate",
                                  {"secret": "Crème brûlée", "mode": 0,
                                   "wordCount": 15}, token="header")
        self.assertEqual(status, 200)
        self.assertEqual(body, {"success": True, "result": " ".join(
            kvx41_pipeline("Crème brûlée", "", 15, "KVX41-WALLET-001"))})
        self.assertEqual(len(served_lines(self.srv, "/api/server/generate")), 2)

    def test_generate_answers_records(self):
        cases = [
            ({"secret": "12345678", "mode": 0, "wordCount": 12}, SECRET_NUMBERS_ONLY),
            ({"secret": "12345678", "mode": 1, "wordCount": 12}, SECRET_NUMBERS_ONLY),
            ({"secret": "short", "mode": 9}, SECRET_TOO_SHORT),
            ({"secret": "long enough", "mode": 2}, "Invalid mode"),
            ({"secret": "long enough", "mode": "1"}, "Invalid request"),
            ("not json", "Invalid request"),
            ({"secret": "long enough", "mode": 1, "wordCount": 15},
             "invalid BIP39 word count: 15 (must be 12 or 24)"),
        ]
        for body, error in cases:
            with self.subTest(body=body):
                status, hdrs, raw, _ = call(self.srv, "/api/generate", body)
                self.assertEqual(status, 200)
                self.assertEqual(hdrs.get("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(hdrs.get("Cache-Control"), "no-store")
                self.assertEqual(raw, b'{"success":false,"error":"' + error.encode() + b'"}\n')

        status, _, raw, body = call(self.srv, "/api/generate",
                                    {"secret": "correct horse", "passphrase": "x",
                                     "mode": 1, "wordCount": 24})
        self.assertEqual(status, 200)
        expected = BIP39.to_mnemonic(Mnemonic.to_seed("correct horse", "x")[:32])
        self.assertEqual(raw, b'{"success":true,"result":"' + expected.encode() + b'"}\n')
        self.assertTrue(served_lines(self.srv, "/api/generate"))

    def test_identity_routes(self):
        cases = [
            ("/api/identity", {"secret": "long enough", "identityIndex": 10000000},
             "Identity index must be between 1 and 9999999"),
            ("/api/identity", {"secret": "long enough", "identityIndex": 0},
             "Identity index must be between 1 and 9999999"),
            ("/api/identity", {"secret": "long enough", "identityIndex": 1000},
             "invalid user index: 1000 (must be 1-999)"),
            ("/api/identity", {"secret": "short", "identityIndex": 0}, SECRET_TOO_SHORT),
            ("/api/identity", {"secret": "long enough", "identityIndex": "3"}, "Invalid request"),
            ("/api/identity/mnemonic", {"secret": "87654321"}, SECRET_NUMBERS_ONLY),
            ("/api/identity/mnemonic", {"secret": 12345678}, "Invalid request"),
        ]
        for path, body, error in cases:
            with self.subTest(path=path, body=body):
                status, hdrs, raw, _ = call(self.srv, path, body)
                self.assertEqual(status, 200)
                self.assertEqual(hdrs.get("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(raw, b'{"success":false,"error":"' + error.encode() + b'"}\n')

        # Two 64 MiB runs.
        status, _, _, body = call(self.srv, "/api/identity",
                                  {"secret": "correct horse", "passphrase": "ü", "identityIndex": 42})
        self.assertEqual(status, 200)
        self.assertEqual(list(body), ["success", "identity"])
        assert_identity(self, body["identity"], user_identity_record("correct horse", "ü", 42))

        # One 256 MiB run.
        status, _, _, body = call(self.srv, "/api/identity/mnemonic",
                                  {"secret": "correct horse"})
        self.assertEqual(status, 200)
        self.assertEqual(body, {"success": True, "result": " ".join(
            kvx41_pipeline("correct horse", "", 9, "KVX41-IDENTITY-001"))})
        self.assertTrue(served_lines(self.srv, "/api/identity"))
        self.assertTrue(served_lines(self.srv, "/api/identity/mnemonic"))


class MnemonicSessionTest(ServerTestCase):
    """Runs on its own service: it starts from an empty session table."""

    server_per_test = True

    def identity(self, index, token):
        return call(self.srv, "/api/identity/from-mnemonic", {"index": index}, token=token)

    def test_sessions_by_token_source(self):
        expired = {"error": "Session expired - please regenerate identity"}
        for index, token in ((1, "query"), (0, "query"), (1, "header")):
            status, _, _, body = self.identity(index, token)
            self.assertEqual((status, body), (401, expired))

        # A session stored with the header token ...
        base_a = proof("Ünïcødé ßecret", "", "base")
        status, _, raw, _ = call(self.srv, "/api/get-base-mnemonic-with-proof",
                                 {"proof": base_a.hex()}, token="header")
        self.assertEqual((status, raw), (200, b'{"success":true}\n'))
        # ... is invisible to query-token clients.
        self.assertEqual(self.identity(1, "query")[0], 401)

        mnemonic_a = words_from_entropy(base_a, 9)
        for index in (1, 999, 1000, 9999999):
            with self.subTest(index=index):
                status, _, raw, body = self.identity(index, "header")
                self.assertEqual(status, 200)
                self.assertEqual(list(body), ["identity", "success"])
                self.assertIs(body["success"], True)
                assert_identity(self, body["identity"], identity_from_mnemonic(mnemonic_a, index))
        for body, error in (({"index": 0}, "Index must be between 1 and 9999999"),
                            ({"index": 10000000}, "Index must be between 1 and 9999999"),
                            ({"index": "2"}, "Invalid request")):
            with self.subTest(body=body):
                status, _, _, got = call(self.srv, "/api/identity/from-mnemonic", body,
                                         token="header")
                self.assertEqual((status, got), (400, {"error": error}))

        # A session stored with the query token is invisible to header clients.
        base_b = proof("another secret", "pass", "base")
        status, _, _, _ = call(self.srv, "/api/get-base-mnemonic-with-proof",
                               {"proof": base_b.hex().upper()})
        self.assertEqual(status, 200)
        expected_b = identity_from_mnemonic(words_from_entropy(base_b, 9), 7)
        assert_identity(self, self.identity(7, "query")[3]["identity"], expected_b)
        assert_identity(self, self.identity(1, "header")[3]["identity"],
                        identity_from_mnemonic(mnemonic_a, 1))

        # Refused stores leave the session as it was.
        refusals = [
            ("/api/get-base-mnemonic-with-proof", {"proof": base_b.hex()[:62]}, 400,
             "Invalid proof length"),
            ("/api/get-base-mnemonic-with-proof", {"proof": "z" * 64}, 400,
             "Invalid proof format"),
            ("/api/get-base-mnemonic-with-proof", {}, 400, "Proof required"),
            ("/api/get-base-mnemonic", {"secret": "1234567"}, 400,
             "Secret must be at least 8 characters"),
            ("/api/get-base-mnemonic", {"secret": "12345678"}, 500, SECRET_NUMBERS_ONLY),
            ("/api/get-base-mnemonic", {"secret": ["x"]}, 400, "Invalid request"),
        ]
        for path, body, status, error in refusals:
            with self.subTest(path=path, body=body):
                got_status, _, _, got = call(self.srv, path, body)
                self.assertEqual((got_status, got), (status, {"error": error}))
        assert_identity(self, self.identity(7, "query")[3]["identity"], expected_b)

        # The direct route replaces the query-token session (one 256 MiB run).
        status, _, raw, _ = call(self.srv, "/api/get-base-mnemonic",
                                 {"secret": "correct horse", "passphrase": "x"})
        self.assertEqual((status, raw), (200, b'{"success":true}\n'))
        status, _, _, body = self.identity(7, "query")
        self.assertEqual(status, 200)
        base_direct = " ".join(kvx41_pipeline("correct horse", "x", 9, "KVX41-BASE-IDENTITY"))
        assert_identity(self, body["identity"], identity_from_mnemonic(base_direct, 7))

        for path in ("/api/get-base-mnemonic-with-proof", "/api/get-base-mnemonic",
                     "/api/identity/from-mnemonic"):
            self.assertTrue(served_lines(self.srv, path), path)

    def test_session_keys_keep_clients_of_one_token_apart(self):
        def store(base, key=None):
            headers = {} if key is None else {"X-Session-Key": key}
            status, _, raw = self.srv.request(
                "POST", self.srv.with_token("/api/get-base-mnemonic-with-proof"),
                {"proof": base.hex()}, headers)
            return status, json.loads(raw)

        def load(index, key=None):
            headers = {} if key is None else {"X-Session-Key": key}
            status, hdrs, raw = self.srv.request(
                "POST", self.srv.with_token("/api/identity/from-mnemonic"), {"index": index}, headers)
            self.assertEqual(hdrs.get("Cache-Control"), "no-store")
            return status, json.loads(raw)

        bases = {key: proof("secret of " + str(key), "", "base") for key in (None, "tab-A", "B" * 128)}
        for key, base in bases.items():
            self.assertEqual(store(base, key), (200, {"success": True}))
        for key, base in bases.items():
            with self.subTest(key=key):
                status, body = load(1000, key)
                self.assertEqual(status, 200)
                assert_identity(self, body["identity"],
                                identity_from_mnemonic(words_from_entropy(base, 9), 1000))
        self.assertEqual(load(1, "tab_C"),
                         (401, {"error": "Session expired - please regenerate identity"}))

        # A malformed key is refused before anything is stored or looked up.
        other = proof("never stored", "", "base")
        for key in ("", "tab A", "B" * 129, "tab\u00e9".encode().decode("latin-1")):
            with self.subTest(key=key):
                self.assertEqual(store(other, key), (400, {"error": "Invalid session key"}))
                self.assertEqual(load(1, key), (400, {"error": "Invalid session key"}))
        status, body = load(1000, "tab-A")
        assert_identity(self, body["identity"],
                        identity_from_mnemonic(words_from_entropy(bases["tab-A"], 9), 1000))


if __name__ == "__main__":
    unittest.main()
