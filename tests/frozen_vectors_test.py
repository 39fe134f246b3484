"""The frozen derivation vectors (tests/vectors.json, written once by
tools/gen_vectors.py from an independent computation) on the terminal and
through the API. The main page checks the same file in
tests/browser/vectors.test.mjs. Any change that moves a derived word fails
here, whatever else it does."""

import json
import os
import re
import unittest

from kvxcli import ANSI, start
from kvxweb import start_server

SRC = os.environ.get("KVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
with open(os.path.join(SRC, "tests", "vectors.json"), encoding="utf-8") as f:
    VECTORS = json.load(f)

SECRET_PROMPT = "🔑 Enter your Master Secret: "
PASSPHRASE_PROMPT = "🔑 Optional passphrase (press Enter to skip): "
NAME_FIELDS = ["full_name", "user_identity", "fingerprint", "full_fp"]
SHOWN_LABELS = {"Full Name": "full_name", "User Identity": "user_identity",
                "Device Name": "full_name", "Device FQDN": "user_identity",
                "Fingerprint": "fingerprint", "Full Fingerprint": "full_fp"}


def api_identity(identity):
    """An API identity without the fields that are not derived."""
    return {k: v for k, v in identity.items() if k not in ("mode", "created_at")}


class TerminalVectorsTest(unittest.TestCase):
    def test_wallets(self):
        for v in VECTORS["wallets"]:
            with self.subTest(secret=v["secret"], mode=v["mode"], count=v["count"]):
                s = start(self, ["--mode", v["mode"], "--words", str(v["count"]), "wallet"])
                s.secret(SECRET_PROMPT, v["secret"])
                s.secret(PASSPHRASE_PROMPT, v["passphrase"])
                shown = s.read_display((v["count"] + 2) // 3)
                self.assertEqual(" ".join(shown), v["terminal"])
                self.assertEqual(s.wait(), 0, s.stderr())

    def test_identities(self):
        for v in VECTORS["identities"]:
            with self.subTest(secret=v["secret"], index=v["index"]):
                kind = "user" if v["index"] < 1000 else "device"
                command = "identity" if kind == "user" else "device"
                s = start(self, ["--identity", "%s %d" % (kind, v["index"]), command])
                s.secret(SECRET_PROMPT, v["secret"])
                s.secret(PASSPHRASE_PROMPT, v["passphrase"])
                self.assertEqual(s.wait(), 0, s.stderr())
                out = ANSI.sub("", s.output())
                shown = {SHOWN_LABELS[label]: value for label, value in
                         re.findall(r"^   \S+ ([A-Za-z ]+?): +(\S+)$", out, re.M)
                         if label in SHOWN_LABELS}
                self.assertEqual(shown, {k: v["terminal"][k] for k in NAME_FIELDS})


class ApiVectorsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start_server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def post(self, path, body, token="query"):
        headers = {"X-Access-Token": self.srv.token} if token == "header" else {}
        if token == "query":
            path = self.srv.with_token(path)
        status, _, raw = self.srv.request("POST", path, body=body, headers=headers, timeout=120)
        self.assertEqual(status, 200, raw)
        answer = json.loads(raw)
        self.assertTrue(answer.get("success"), answer)
        return answer

    def test_wallets_from_both_proof_recipes(self):
        for v in VECTORS["wallets"]:
            for recipe in ("terminal", "page"):
                with self.subTest(secret=v["secret"], mode=v["mode"], recipe=recipe):
                    answer = self.post("/api/generate-with-proof", {
                        "proof": v[recipe + "_proof"], "mode": 0 if v["mode"] == "kvx41" else 1,
                        "wordCount": v["count"]})
                    self.assertEqual(answer["result"], v[recipe])

    def test_identities_from_both_proof_recipes(self):
        for v in VECTORS["identities"]:
            for recipe in ("terminal", "page"):
                with self.subTest(secret=v["secret"], index=v["index"], recipe=recipe):
                    self.post("/api/get-base-mnemonic-with-proof",
                              {"proof": v[recipe + "_base_proof"]}, token="header")
                    answer = self.post("/api/identity/from-mnemonic", {"index": v["index"]},
                                       token="header")
                    self.assertEqual(api_identity(answer["identity"]), v[recipe])

    def test_secret_routes(self):
        for v in VECTORS["direct"]:
            with self.subTest(route=v["route"], body=v["body"]):
                answer = self.post(v["route"], v["body"])
                if "result" in v:
                    self.assertEqual(answer["result"], v["result"])
                else:
                    self.assertEqual(api_identity(answer["identity"]), v["identity"])

    def test_sessions_from_the_secret(self):
        for v in VECTORS["sessions"]:
            self.post("/api/get-base-mnemonic", v["body"])
            for identity in v["identities"]:
                with self.subTest(index=identity["identity_index"]):
                    answer = self.post("/api/identity/from-mnemonic",
                                       {"index": identity["identity_index"]})
                    self.assertEqual(api_identity(answer["identity"]), identity)


if __name__ == "__main__":
    unittest.main()
