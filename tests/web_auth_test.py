"""End-to-end tests of the relying-server authentication flow against a real
kvx41 web service on loopback, with a relying server (tests/relying.py) that
records callbacks and answers them with 200, 204, 500 or not at all.

The pepper of the legacy verification is checked against an independent
computation: the HKDF of the test helpers (Python's hmac) and Debian's argon2 command for Argon2id.
"""

import json
import subprocess
import unicodedata
import unittest

from kvxcli import hkdf_sha256 as hkdf
from kvxweb import start_server
from relying import RelyingServer

USER = "mira.tonel:oak-ivy-elm.zorv"
OTHER_USER = "lena.varo:ash-fir-yew.zorv"
FORM_ERROR = "Username must be in format: firstname.lastname:word1-word2-word3.zorv"
PROOF = "0123456789abcdef" * 4


def expected_pepper(secret, passphrase):
    s = unicodedata.normalize("NFKD", secret).encode()
    p = unicodedata.normalize("NFKD", passphrase).encode()
    salt = hkdf(b"KVX-41-REPRODUCIBLE-GRAIN|KVX41-PEPPER-DERIVATION-v1|" + s + b"|32", b"",
                b"KVX41-PEPPER-DERIVATION-v1-salt", 16)
    assert 0 not in salt, "the salt must pass as a command-line argument"
    out = subprocess.run(["argon2", salt, "-id", "-t", "4", "-k", "65536", "-p", "4", "-l", "32",
                          "-r"], input=s + p, capture_output=True, check=True)
    return out.stdout.decode().strip()


class AuthFlowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start_server()
        cls.rs = RelyingServer()

    @classmethod
    def tearDownClass(cls):
        cls.rs.stop()
        cls.srv.stop()

    def setUp(self):
        self.rs.answer = 200

    def call(self, method, path, body=None, headers={}):
        status, headers, raw = self.srv.request(method, path, body=body, headers=headers)
        if headers.get("Content-Type") == "application/json":
            return status, json.loads(raw)
        return status, raw.decode("utf-8")

    def start(self, user=USER, server_addr=None):
        status, answer = self.call("POST", "/api/auth/init", {
            "username": user, "server_addr": server_addr or self.rs.addr, "server_id": "srv-1"})
        self.assertEqual(status, 200, answer)
        return answer["code"]

    def owner(self):
        """The header that makes a request the owner's."""
        return {"X-Access-Token": self.srv.token}

    def approve(self, code, user=USER, proof=PROOF):
        return self.call("POST", "/api/auth/approve",
                         {"code": code, "proof": proof, "username": user, "fingerprint": "fp16"},
                         self.owner())

    def status_of(self, code):
        return self.call("GET", "/api/auth/status?code=" + code)[1]

    def poll(self, code):
        return self.call("GET", "/api/auth/result?code=" + code)[1]

    def audit_lines(self, event, needle=""):
        return [l for l in self.srv.audit_log().splitlines()
                if ("] %s: " % event) in l and needle in l]

    def test_start_answers_code_and_verification_url(self):
        status, headers, raw = self.srv.request("POST", "/api/auth/init", body={
            "Username": USER, "SERVER_ADDR": "10.0.0.5:2222"},
            headers={"Host": "localhost:%d" % self.srv.port})
        self.assertEqual(status, 200)
        answer = json.loads(raw)
        code = answer["code"]
        self.assertRegex(code, "^[0-9a-f]{64}$")
        self.assertEqual(list(answer), ["success", "code", "verify_url", "expires_in"])
        self.assertEqual(answer["verify_url"],
                         "http://localhost:%d/verify/%s?user=%s" % (self.srv.port, code, USER))
        self.assertEqual(answer["expires_in"], 300)
        left = self.status_of(code)
        self.assertEqual(left["status"], "pending")
        self.assertEqual(left["username"], USER)
        self.assertIn(left["expires_in"], (298, 299))
        self.assertEqual(len(self.audit_lines(
            "API_AUTH_INIT", "user=%s, code=%s, server=10.0.0.5:2222, url=%s" % (
                USER, code, answer["verify_url"]))), 1)

    def test_approve_with_delivered_callback(self):
        code = self.start()
        status, answer = self.approve(code)
        self.assertEqual((status, answer), (200, {"success": True,
                                                  "message": "Authentication successful"}))
        cb = self.rs.wait_callback()
        self.assertEqual(cb.path, "/auth-callback/" + code)
        self.assertEqual(cb.headers["Content-Type"], "application/json")
        self.assertEqual(cb.body, json.dumps(
            {"code": code, "success": True, "username": USER}, separators=(",", ":")).encode())
        self.assertEqual(self.poll(code), {"status": "expired"})
        self.assertEqual(len(self.audit_lines("API_AUTH_APPROVE", "user=%s, code=%s, fingerprint=fp16"
                                              % (USER, code))), 1)
        self.assertEqual(len(self.audit_lines("API_AUTH_APPROVE", "Auth approved with callback - "
                                              "user=%s, code=%s" % (USER, code))), 1)

    def test_failed_callback_leaves_the_approval_for_the_poll(self):
        for answer in (500, 204):
            with self.subTest(relying_server_answers=answer):
                self.rs.answer = answer
                code = self.start()
                status, body = self.approve(code)
                self.assertEqual((status, body), (200, {
                    "success": True, "message": "Authentication successful (callback pending)"}))
                self.assertEqual(self.rs.wait_callback().json()["code"], code)
                self.assertEqual(self.status_of(code)["status"], "pending")
                self.assertEqual(len(self.audit_lines(
                    "API_AUTH_ERROR", "user=%s, error=callback returned status %d" % (USER, answer))),
                    1)
                self.assertEqual(len(self.audit_lines("API_AUTH_SUCCESS", "code=" + code)), 1)

                # A second approval finds the slot taken.
                self.assertEqual(self.approve(code)[0], 200)
                self.rs.wait_callback()
                self.assertEqual(len(self.audit_lines("API_AUTH_WARNING", "code=" + code)), 1)

                self.assertEqual(self.poll(code), {"status": "approved", "success": True,
                                                   "username": USER})
                self.assertEqual(self.poll(code), {"status": "expired"})

    def test_silent_relying_server_is_given_up_on(self):
        with RelyingServer(answer=None) as silent:
            code = self.start(server_addr=silent.addr)
            status, body = self.approve(code)
            self.assertEqual((status, body), (200, {
                "success": True, "message": "Authentication successful (callback pending)"}))
            self.assertEqual(silent.wait_callback(timeout=0).json()["username"], USER)
            self.assertEqual(len(self.audit_lines("API_AUTH_ERROR", "timed out after 10s")), 1)
            self.assertEqual(self.status_of(code)["status"], "pending")
            self.assertEqual(self.poll(code)["status"], "approved")

    def test_poll_before_any_approval_is_pending(self):
        code = self.start()
        self.assertEqual(self.poll(code), {"status": "pending"})
        self.assertEqual(self.status_of(code)["status"], "pending")

    def test_start_refusals(self):
        cases = [
            ("{", "Invalid request format", None),
            ({"username": 7, "server_addr": "h"}, "Invalid request format", None),
            ({"server_addr": "h"}, "Username is required", "Missing username"),
            ({"username": "mira.tonel.zorv", "server_addr": "h"}, FORM_ERROR,
             "Invalid username format"),
            ({"username": "mira.tonel:oak", "server_addr": "h"}, FORM_ERROR,
             "Invalid username format"),
            ({"username": USER}, "Server address is required", "Missing server address"),
            ({"username": "a:b\n.zorv", "server_addr": "h"}, "Invalid username", "Invalid username"),
            ({"username": "a:\u001b[2J.zorv", "server_addr": "h"}, "Invalid username",
             "Invalid username"),
            ({"username": "a:" + "b" * 250 + ".zorv", "server_addr": "h"}, "Invalid username",
             "Invalid username"),
            ({"username": USER, "server_addr": "h", "server_id": "s" * 129}, "Invalid server ID",
             "Invalid server ID"),
            ({"username": USER, "server_addr": "h", "server_id": "s\r\n1"}, "Invalid server ID",
             "Invalid server ID"),
        ]
        for body, error, event in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/auth/init", body), (400, {"error": error}))
                if event:
                    self.assertTrue(self.audit_lines("API_AUTH_ERROR", event + " - 127.0.0.1"))

    def test_approve_refusals(self):
        code = self.start()
        cases = [
            ("not json", 400, "Invalid request format", "Invalid request format - 127.0.0.1"),
            ({"proof": PROOF, "username": USER}, 400, "Missing code", "Missing code - 127.0.0.1"),
            ({"code": code, "username": USER}, 400, "Missing proof", "Missing proof - 127.0.0.1"),
            ({"code": code, "proof": PROOF}, 400, "Missing username",
             "Missing username - 127.0.0.1"),
            ({"code": code, "proof": PROOF, "username": "mira.tonel"}, 400, FORM_ERROR,
             "Invalid username format - 127.0.0.1"),
            ({"code": code, "proof": "zz" * 32, "username": USER}, 400, "Invalid proof format",
             "Invalid proof format - 127.0.0.1"),
            ({"code": code, "proof": "abc", "username": USER}, 400, "Invalid proof format",
             "Invalid proof format - 127.0.0.1"),
            ({"code": code, "proof": "AB" * 33, "username": USER}, 400, "Invalid proof length",
             "Invalid proof length - got 33, want 32"),
            ({"code": code, "proof": "ab" * 31, "username": USER}, 400, "Invalid proof length",
             "Invalid proof length - got 31, want 32"),
            ({"code": "f" * 64, "proof": PROOF, "username": USER}, 404, "Invalid or expired code",
             "Invalid or expired code - " + "f" * 64),
            ({"code": code, "proof": PROOF, "username": OTHER_USER}, 403, "Username mismatch",
             "Username mismatch - expected=%s, got=%s" % (USER, OTHER_USER)),
        ]
        for body, status, error, event in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/auth/approve", body, self.owner()),
                                 (status, {"error": error}))
                self.assertTrue(self.audit_lines("API_AUTH_ERROR", event), event)
        self.assertTrue(self.rs.no_callback())
        self.assertEqual(self.status_of(code)["status"], "pending")  # refusals change nothing

    def test_status_and_result_need_a_code(self):
        for path in ("/api/auth/status", "/api/auth/result?code="):
            with self.subTest(path=path):
                self.assertEqual(self.call("GET", path), (400, {"error": "Missing code parameter"}))
        self.assertEqual(self.status_of("0" * 64), {"success": True, "status": "expired"})

    def test_cancel(self):
        code = self.start()
        before = self.srv.audit_log()
        self.assertEqual(self.call("POST", "/api/auth/cancel", {"code": "e" * 64}),
                         (200, {"success": True}))
        self.assertEqual(self.call("POST", "/api/auth/cancel", {}), (400, {"error": "Missing code"}))
        self.assertEqual(self.call("POST", "/api/auth/cancel", "["),
                         (400, {"error": "Invalid request format"}))
        self.assertEqual(self.srv.audit_log(), before)  # none of these writes an event
        self.assertEqual(self.call("POST", "/api/auth/cancel", {"code": code}),
                         (200, {"success": True}))
        self.assertEqual(len(self.audit_lines("API_AUTH_CANCEL", "user=%s, code=%s" % (USER, code))),
                         1)
        self.assertEqual(self.status_of(code)["status"], "expired")

    def test_verification_url_dispatch(self):
        code = self.start()
        verify = "/verify/" + code
        status, text = self.call("GET", verify)
        self.assertEqual((status, text), (400, {"error": "Missing username parameter"}))
        self.assertEqual(self.call("GET", "/verify/?user=" + USER),
                         (400, {"error": "Missing authentication code"}))

        status, headers, raw = self.srv.request("GET", "/verify/%s?user=%s" % ("d" * 64, USER))
        self.assertEqual(status, 404)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertIn(b"<p>Invalid or expired authentication code</p>", raw)
        self.assertTrue(self.audit_lines("VERIFY_ERROR", "code=%s, user=%s, remote=127.0.0.1:" % (
            "d" * 64, USER)))

        status, headers, raw = self.srv.request("GET", verify + "?user=" + OTHER_USER)
        self.assertEqual(status, 403)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertIn(b"<p>Username mismatch</p>", raw)
        self.assertEqual(self.call("POST", verify + "?user=" + OTHER_USER, {}),
                         (403, {"error": "Username mismatch"}))
        self.assertEqual(len(self.audit_lines("AUTH_ERROR", "expected=%s, got=%s" % (
            USER, OTHER_USER))), 2)

    def test_verification_page_is_filled_from_the_template(self):
        code = self.start()
        status, headers, raw = self.srv.request("GET", "/verify/%s?user=%s" % (code, USER))
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        page = raw.decode()
        self.assertIn('<div class="code" id="code">%s</div>' % code, page)
        self.assertIn('<span class="value" id="username">%s</span>' % USER, page)
        self.assertIn(">%s<" % self.rs.addr, page)
        self.assertRegex(page, r'id="timer">(29[89]|300)s<')
        self.assertNotIn("{{", page)

    def test_legacy_verification_sends_the_pepper(self):
        secret, passphrase = "Cr\u00e8me br\u00fbl\u00e9e \u00e0 9h", "\u01c4ungla"
        code = self.start()
        url = "/verify/%s?user=%s" % (code, USER)

        status, body = self.call("POST", url, {"master_secret": "12345678"})
        self.assertEqual((status, body), (400, {
            "success": False,
            "error": "secret cannot be numbers only - please include letters or symbols"}))
        self.assertTrue(self.audit_lines("AUTH_ERROR", "Invalid master secret - " + USER))
        self.assertEqual(self.call("POST", url, "{"), (400, {"error": "Invalid request format"}))

        self.rs.answer = 500
        status, body = self.call("POST", url, {"MASTER_SECRET": secret, "passphrase": passphrase})
        self.assertEqual((status, body), (500, {
            "success": False, "error": "Failed to notify MURN server. Please try again."}))
        first = self.rs.wait_callback().json()
        self.assertEqual(self.status_of(code)["status"], "pending")  # the user may try again

        self.rs.answer = 200
        status, body = self.call("POST", url, {"master_secret": secret, "passphrase": passphrase})
        self.assertEqual((status, body), (200, {
            "success": True, "message": "Authentication successful! You can close this window."}))
        cb = self.rs.wait_callback()
        pepper = expected_pepper(secret, passphrase)
        self.assertEqual(first["pepper"], pepper)
        self.assertEqual(cb.body, json.dumps({"code": code, "success": True, "username": USER,
                                              "pepper": pepper}, separators=(",", ":")).encode())
        self.assertEqual(self.status_of(code)["status"], "expired")
        self.assertEqual(len(self.audit_lines("AUTH_INFO", "user=%s, count=12" % USER)), 2)
        self.assertEqual(len(self.audit_lines("AUTH_SUCCESS", "user=%s, code=%s" % (USER, code))), 1)
        self.assertNotIn(pepper, self.srv.audit_log() + self.srv.stderr_text())

    def test_wrong_methods(self):
        code = self.start()
        cases = [
            ("GET", "/api/auth/init", "application/json"),
            ("POST", "/api/auth/status?code=" + code, "application/json"),
            ("DELETE", "/api/auth/result?code=" + code, "application/json"),
            ("GET", self.srv.with_token("/api/auth/approve"), "application/json"),
            ("GET", "/api/auth/cancel", "application/json"),
            ("GET", self.srv.with_token("/api/auth/pepper"), "application/json"),
            ("PUT", "/verify/%s?user=%s" % (code, USER), "text/plain; charset=utf-8"),
        ]
        for method, path, content_type in cases:
            with self.subTest(method=method, path=path):
                status, headers, raw = self.srv.request(method, path)
                self.assertEqual(status, 405)
                self.assertEqual(headers["Content-Type"], content_type)
                self.assertIn(b"Method not allowed", raw)
        self.assertEqual(self.status_of(code)["status"], "pending")

    def test_pepper_route(self):
        path = "/api/auth/pepper"
        self.assertEqual(self.call("POST", path, {"proof": PROOF}), (401, {"error": "Unauthorized"}))
        cases = [
            ("[", 400, {"error": "Invalid request format"}, "Invalid pepper request format"),
            ({}, 400, {"error": "Missing proof"}, "Missing proof"),
            ({"proof": "ab" * 31}, 400, {"error": "Invalid proof format"}, "Invalid proof format"),
            ({"proof": "xy" * 32}, 400, {"error": "Invalid proof format"}, "Invalid proof format"),
            ({"proof": PROOF}, 501,
             {"message": "Pepper derivation requires additional implementation"}, None),
        ]
        for body, status, answer, event in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", self.srv.with_token(path), body),
                                 (status, answer))
                if event:
                    self.assertTrue(self.audit_lines("API_AUTH_ERROR", event + " - 127.0.0.1"))
        self.assertEqual(len(self.audit_lines("API_AUTH_PEPPER",
                                              "Pepper derivation requested - 127.0.0.1")), 1)


if __name__ == "__main__":
    unittest.main()
