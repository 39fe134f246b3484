"""Relying-server registration against the real service on loopback: setup,
long poll, registration by proof, bootstrap token, bootstrap, heartbeats, the
identity registry's routes, and the token file across restarts and kills."""

import base64
import json
import os
import random
import signal
import stat
import threading
import time
import unittest

import kvxweb

PROOF = "a1" * 32


def body(resp):
    return json.loads(resp[2])


class RegistrationRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = kvxweb.start_server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def register(self, payload):
        return self.srv.request("POST", self.srv.with_token("/api/identity/register"), payload)

    def test_a_full_length_poll_delivers_its_answer(self):
        # The poll waits its whole 30 seconds, as long as the answer limit:
        # the limit runs from the start of the answer, so "pending" arrives.
        code = body(self.srv.request("POST", self.srv.with_token("/api/server/setup"), {}))["code"]
        status, _, raw = self.srv.request("POST", "/api/server/poll", {"code": code}, timeout=90)
        self.assertEqual((status, json.loads(raw)), (200, {"status": "pending"}))

    def test_validation_table(self):
        cases = [
            ("", 400, "Invalid request"),
            ({}, 400, "Either proof or master_secret is required"),
            ({"proof": "ab" * 31, "type": "user", "identity_index": 1}, 400,
             "Invalid proof format - must be 32 bytes hex encoded"),
            ({"proof": "ab" * 33, "type": "user", "identity_index": 1}, 400,
             "Invalid proof format - must be 32 bytes hex encoded"),
            ({"proof": "zz" * 32, "type": "user", "identity_index": 1}, 400,
             "Invalid proof format - must be 32 bytes hex encoded"),
            ({"proof": PROOF, "type": "User", "identity_index": 1}, 400,
             "Type must be 'user' or 'server'"),
            ({"proof": PROOF, "type": "user", "identity_index": 0}, 400,
             "User index must be between 1 and 999"),
            ({"proof": PROOF, "type": "user", "identity_index": 1000}, 400,
             "User index must be between 1 and 999"),
            ({"proof": PROOF, "type": "server", "device_id": 999}, 400,
             "Device ID must be between 1000 and 9999999"),
            ({"proof": PROOF, "type": "server", "device_id": 10000000}, 400,
             "Device ID must be between 1000 and 9999999"),
            ({"proof": PROOF, "type": "user", "identity_index": "1"}, 400, "Invalid request"),
            ({"master_secret": "short", "type": "user", "identity_index": 1}, 400, None),
        ]
        for payload, want_status, want_error in cases:
            with self.subTest(payload=payload):
                status, _, raw = self.register(payload)
                self.assertEqual(status, want_status, raw)
                if want_error is not None:
                    self.assertEqual(json.loads(raw), {"error": want_error})
        for payload in ({"proof": PROOF.upper(), "type": "user", "identity_index": 999},
                        {"proof": PROOF, "type": "user", "identity_index": 1,
                         "master_secret": "ignored"}):
            with self.subTest(payload=payload):
                status, _, raw = self.register(payload)
                self.assertEqual(status, 200, raw)
                ident = json.loads(raw)["identity"]
                self.assertEqual(ident["type"], "user")
                self.assertEqual(ident["version"], 1)  # 0 or missing means 1

    def test_lookup_revocation_and_checks(self):
        status, _, raw = self.register({"proof": PROOF, "type": "server", "device_id": 1000})
        self.assertEqual(status, 200, raw)
        server = json.loads(raw)["identity"]
        fp, sid = server["fingerprint"], server["server_id"]
        status, _, raw = self.register({"proof": PROOF, "type": "user", "identity_index": 7})
        user = json.loads(raw)["identity"]

        get = lambda p: self.srv.request("POST", self.srv.with_token("/api/identity/get"), p)
        self.assertEqual(body(get({"server_id": sid}))["fingerprint"], fp)
        self.assertEqual(body(get({"fingerprint": user["fingerprint"]}))["type"], "user")
        # A server ID, when given, decides alone.
        self.assertEqual(get({"server_id": "0" * 32, "fingerprint": fp})[0], 404)

        auth = lambda p: self.srv.request("POST", "/api/server/auth", p)
        ok = body(auth({"server_id": sid, "fingerprint": fp}))
        self.assertEqual(ok["dilithium_public"], server["dilithium_public"])
        self.assertEqual(auth({"server_id": "x", "fingerprint": fp})[0], 403)
        self.assertEqual(auth({"server_id": sid, "fingerprint": user["fingerprint"]})[0], 404)

        uauth = lambda p: self.srv.request("POST", "/api/user/auth", p)
        self.assertEqual(uauth({"username": user["user_identity"],
                                "fingerprint": user["fingerprint"]})[0], 501)
        self.assertEqual(body(uauth({"username": "x", "fingerprint": user["fingerprint"]})),
                         {"error": "Username mismatch"})

        token = body(self.srv.request(
            "GET", self.srv.with_token("/api/server/token?server_id=" + sid)))["bootstrap_token"]
        revoke = self.srv.request("DELETE", self.srv.with_token("/api/identity/revoke"),
                                  {"fingerprint": fp, "reason": "test"})
        self.assertEqual(body(revoke), {"success": True})
        self.assertEqual(auth({"server_id": sid, "fingerprint": fp})[0], 404)
        self.assertEqual(get({"server_id": sid})[0], 404)
        boot = self.srv.request("POST", "/api/server/bootstrap",
                                {"server_id": sid, "bootstrap_token": token})
        self.assertEqual(boot[0], 200, boot[2])
        self.assertIn("IDENTITY_REVOKE", self.srv.audit_log())

    def test_setup_and_page_answers(self):
        self.assertEqual(self.srv.request(
            "POST", self.srv.with_token("/api/server/setup"), "")[0], 400)
        self.assertEqual(self.srv.request("POST", "/api/server/setup", {})[0], 401)
        setup = body(self.srv.request("POST", self.srv.with_token("/api/server/setup"), {}))
        code = setup["code"]
        self.assertRegex(code, "^[0-9a-f]{64}$")
        self.assertTrue(setup["register_url"].endswith(
            "/register-identity?code=%s&type=server&id=pending&token=%s" % (code, self.srv.token)))
        self.assertEqual(setup["expires_in"], 86400)
        log = self.srv.audit_log()
        self.assertIn("Server setup initiated code=" + code, log)
        self.assertNotIn(self.srv.token, log)

        for path, status, text in [
            ("/register-identity?code=" + code + "&type=server", 400, "Missing required parameters"),
            ("/register-server?code=" + code, 400, "Missing required parameters"),
            ("/register-identity?code=nope&type=server&id=pending", 404,
             "Invalid or expired registration code"),
            ("/register-identity?code=" + code + "&type=user&id=pending", 404,
             "Invalid or expired registration code"),
        ]:
            with self.subTest(path=path):
                got = self.srv.request("GET", path)
                self.assertEqual(got[0], status)
                self.assertIn(text, got[2].decode())
                self.assertEqual(got[1].get("Access-Control-Allow-Origin"), "*")
        opts = self.srv.request("OPTIONS", "/register-server")
        self.assertEqual((opts[0], opts[2]), (200, b""))
        self.assertEqual(opts[1].get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS")
        page = self.srv.request("GET", "/register-server?code=%s&server=edge" % code)
        self.assertEqual(page[0], 200)
        self.assertIn(code, page[2].decode())
        self.assertEqual(body(self.srv.request("GET", "/api/server/approve")),
                         {"error": "Use /api/identity/register for server registration"})

    def test_token_routes(self):
        post = lambda path, p: self.srv.request("POST", path, p)
        self.assertEqual(body(post("/api/server/heartbeat", {"server_id": ""})),
                         {"error": "Server not found"})
        self.assertEqual(post(self.srv.with_token("/api/server/store-token"),
                              {"server_id": "lonely", "bootstrap_token": "tok"})[0], 200)
        self.assertEqual(body(post("/api/server/bootstrap",
                                   {"server_id": "lonely", "bootstrap_token": "tok"})),
                         {"error": "Server not found"})
        self.assertEqual(body(post("/api/server/bootstrap",
                                   {"server_id": "lonely", "bootstrap_token": "tox"})),
                         {"error": "Invalid token"})
        self.assertEqual(post("/api/server/bootstrap", {"server_id": "lonely"})[0], 400)
        self.assertRegex(self.srv.audit_log(),
                         r"Bootstrap token stored server=lonely, expires=\d{4}-\d\d-\d\d "
                         r"\d\d:\d\d:\d\d(\.\d+)? [+-]\d{4} \S+ m=\+\d+\.\d{9}")
        got = body(self.srv.request("GET", self.srv.with_token("/api/server/token?server_id=lonely")))
        self.assertEqual(sorted(got), ["bootstrap_token", "expires_at", "server_id"])
        self.assertEqual(self.srv.request(
            "GET", self.srv.with_token("/api/server/token?server_id=none"))[0], 404)
        self.assertEqual(self.srv.request("GET", "/api/server/list")[0], 401)


class ProtocolTest(unittest.TestCase):
    """The protocol as a relying server runs it, with the registration page's
    request made directly (the browser test drives the page itself)."""

    def test_setup_to_bootstrap_across_a_restart(self):
        import tempfile
        workdir = tempfile.mkdtemp(prefix="kvxrestart-")
        srv = kvxweb.start_server(workdir=workdir)
        try:
            code = body(srv.request("POST", srv.with_token("/api/server/setup"),
                                    {"address": "edge:1"}))["code"]
            polled = {}
            poller = threading.Thread(target=lambda: polled.update(
                r=srv.request("POST", "/api/server/poll", {"code": code}, timeout=60)))
            poller.start()
            self.assertTrue(srv.wait_for_stderr("Poll handler waiting for result on code: " + code))
            # The poll has stored its queue once the registration can see it; a
            # registration before that is the no-poll case tested in-process.
            deadline = time.monotonic() + 20
            while True:
                status, _, raw = srv.request(
                    "POST", srv.with_token("/api/identity/register"),
                    {"proof": PROOF, "type": "server", "device_id": 1234567, "code": code})
                self.assertEqual(status, 200, raw)
                poller.join(timeout=1)
                if not poller.is_alive() or time.monotonic() > deadline:
                    break
            poller.join()
            result = json.loads(polled["r"][2])
            self.assertEqual(result["success"], True)
            for private in ("dilithium_private", "ed25519_private", "pepper"):
                self.assertIsNone(result[private])
            self.assertEqual(result["master_mnemonic"], "")
            sid = result["server_id"]

            tok = body(srv.request("GET", srv.with_token("/api/server/token?server_id=" + sid)))
            boot = body(srv.request("POST", "/api/server/bootstrap",
                                    {"server_id": sid, "bootstrap_token": tok["bootstrap_token"]}))
            self.assertEqual(boot["dilithium_public"], result["dilithium_public"])
            ed_priv = base64.b64decode(boot["ed25519_private"])
            self.assertEqual(ed_priv[32:], base64.b64decode(boot["ed25519_public"]))
            self.assertEqual(len(base64.b64decode(boot["dilithium_private"])), 4864)
            self.assertEqual((boot["users"], boot["word_counts"], boot["user_knock_words"]),
                             ({}, {}, {}))
            beat = body(srv.request("POST", "/api/server/heartbeat", {"server_id": sid}))
            self.assertEqual(beat["status"], "ok")
            path = os.path.join(workdir, "data", "kvx41", "tokens.json")
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            srv.proc.send_signal(signal.SIGKILL)
            srv.proc.wait()
            srv.stop()

            srv = kvxweb.start_server(workdir=workdir)
            self.assertIn("Loaded 1 servers and 1 tokens from disk", srv.stderr_text())
            listed = body(srv.request("GET", srv.with_token("/api/server/list")))
            self.assertEqual([r["server_id"] for r in listed], [sid])
            again = body(srv.request("POST", "/api/server/bootstrap",
                                     {"server_id": sid, "bootstrap_token": tok["bootstrap_token"]}))
            self.assertEqual(again["ed25519_private"], boot["ed25519_private"])
            self.assertEqual(again["pepper"], boot["pepper"])
            fp = boot["fingerprint"]
            self.assertEqual(srv.request("POST", "/api/server/auth",
                                         {"server_id": sid, "fingerprint": fp})[0], 404)
            srv.request("POST", srv.with_token("/api/identity/register"),
                        {"proof": PROOF, "type": "server", "device_id": 1234567})
            self.assertEqual(srv.request("POST", "/api/server/auth",
                                         {"server_id": sid, "fingerprint": fp})[0], 200)
        finally:
            srv.stop()
            import shutil
            shutil.rmtree(workdir, ignore_errors=True)


class TokenFileUnderKillsTest(unittest.TestCase):
    def test_file_always_parses_after_a_kill_during_saves(self):
        import tempfile
        import shutil
        workdir = tempfile.mkdtemp(prefix="kvxkill-")
        path = os.path.join(workdir, "data", "kvx41", "tokens.json")
        rng = random.Random(41)
        seen = set()
        try:
            for round_no in range(6):
                srv = kvxweb.start_server(workdir=workdir)
                if round_no:
                    # What the kill left beside the file is gone once the service runs.
                    self.assertEqual(os.listdir(os.path.dirname(path)), ["tokens.json"])
                stop = threading.Event()
                acknowledged = set()

                def churn(worker):
                    n = 0
                    while not stop.is_set():
                        n += 1
                        sid = "s%d-%d-%d" % (round_no, worker, n % 7)
                        try:
                            status, _, _ = srv.request(
                                "POST", srv.with_token("/api/server/store-token"),
                                {"server_id": sid, "bootstrap_token": "t%d" % n}, timeout=5)
                        except OSError:
                            return
                        if status == 200:
                            acknowledged.add(sid)
                workers = [threading.Thread(target=churn, args=(w,)) for w in range(3)]
                for w in workers:
                    w.start()
                time.sleep(rng.uniform(0.05, 0.6))  # a random moment, not a bound
                srv.proc.send_signal(signal.SIGKILL)
                srv.proc.wait()
                stop.set()
                for w in workers:
                    w.join()
                srv.stop()
                with open(path, encoding="utf-8") as f:
                    db = json.load(f)
                self.assertEqual(sorted(db), ["bootstrap_tokens", "servers"])
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                # Nothing removes tokens: the file holds at least what it held,
                # and everything a save acknowledged.
                keys = set(db["bootstrap_tokens"])
                self.assertLessEqual(seen, keys)
                self.assertLessEqual(acknowledged, keys)
                seen = keys
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
