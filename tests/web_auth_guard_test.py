"""End-to-end tests of what guards the relying-server authentication against
strangers, on a real kvx41 web service and real relying servers on loopback
(tests/relying.py): only the owner approves, relying-server input reaches
neither the callback's wire nor the audit log unchecked, and an approval
dropped while its callback was under way is not reported as a success.
"""

import json
import re
import threading
import unittest

from kvxweb import start_server
from relying import RelyingServer

USER = "mira.tonel:oak-ivy-elm.zorv"
PROOF = "0123456789abcdef" * 4
COOKIE = re.compile(r"^kvx_owner=([0-9a-f]{64}); Path=/; HttpOnly; SameSite=Strict$")
AUDIT_LINE = re.compile(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] [A-Z_]+: ")


def callback_body(code, user=USER):
    """The callback body of an approval, byte for byte."""
    return json.dumps({"code": code, "success": True, "username": user},
                      separators=(",", ":")).encode()


class AuthGuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start_server()
        cls.rs = RelyingServer()

    @classmethod
    def tearDownClass(cls):
        cls.rs.stop()
        cls.srv.stop()

    def call(self, method, path, body=None, headers={}):
        status, hdrs, raw = self.srv.request(method, path, body=body, headers=headers)
        return status, (json.loads(raw) if hdrs.get("Content-Type") == "application/json"
                        else raw.decode())

    def start(self, server_addr=None, user=USER, server_id="srv-1"):
        return self.call("POST", "/api/auth/init", {
            "username": user, "server_addr": server_addr or self.rs.addr, "server_id": server_id})

    def start_code(self, server_addr=None):
        status, answer = self.start(server_addr)
        self.assertEqual(status, 200, answer)
        return answer["code"]

    def approve(self, code, headers):
        return self.call("POST", "/api/auth/approve", {
            "code": code, "proof": PROOF, "username": USER, "fingerprint": "fp16"}, headers)

    def owner_cookie(self, srv=None):
        """The owner session cookie a browser gets from an access URL."""
        srv = srv or self.srv
        status, headers, _ = srv.request("GET", srv.with_token("/"))
        self.assertEqual(status, 200)
        m = COOKIE.match(headers.get("Set-Cookie") or "")
        self.assertIsNotNone(m, headers.get("Set-Cookie"))
        return m.group(1)

    def audit_lines(self, needle):
        return [l for l in self.srv.audit_log().splitlines() if needle in l]

    def test_server_addresses(self):
        port = self.rs.addr.split(":")[1]
        rs = self.rs.addr
        longest_host = ".".join(["a" * 63, "b" * 63, "c" * 63, "d" * 63])  # 255 bytes
        cases = [
            # (server address, accepted, its callback reaches self.rs)
            (rs, True, True),
            ("localhost:" + port, True, True),
            ("relying-1.example", True, False),
            ("10.0.0.5", True, False),
            ("[::1]:" + port, True, False),
            ("[2001:db8::5]", True, False),
            ("h:65535", True, False),
            ("h:1", True, False),
            (longest_host + ".eeeee", True, False),  # 261 bytes
            (longest_host + ".eeeeee", False, False),  # 262 bytes
            (rs + "/p HTTP/1.1\r\nX-Injected: 1\r\nX-Pad: ", False, False),
            (rs + "\r\nX-Injected: 1", False, False),
            (rs + "\n", False, False),
            (rs + "\t", False, False),
            ("127.0.0.1\x00:" + port, False, False),
            (rs + "\x7f", False, False),
            (rs + "/steal", False, False),
            (rs + "/x?y=", False, False),
            (rs + "?y=", False, False),
            (rs + "#f", False, False),
            ("user@" + rs, False, False),
            (rs + " ", False, False),
            ("127.0.0.1 :" + port, False, False),
            ("::1", False, False),
            ("::1:" + port, False, False),
            ("[::1", False, False),
            ("[zz::1]:80", False, False),
            ("h:0", False, False),
            ("h:65536", False, False),
            ("h:", False, False),
            ("h:+80", False, False),
            (":80", False, False),
            ("-h.example", False, False),
            ("a..b", False, False),
            ("999.1.1.1", False, False),
            ("h_1.example", False, False),
        ]
        refusals = len(self.audit_lines("API_AUTH_ERROR: Invalid server address - 127.0.0.1"))
        owner = {"X-Access-Token": self.srv.token}
        for addr, accepted, reaches_us in cases:
            with self.subTest(addr=addr):
                status, answer = self.start(addr)
                if not accepted:
                    self.assertEqual((status, answer), (400, {"error": "Invalid server address"}))
                    refusals += 1
                    continue
                self.assertEqual(status, 200, answer)
                if reaches_us:
                    code = answer["code"]
                    self.assertEqual(self.approve(code, owner),
                                     (200, {"success": True,
                                            "message": "Authentication successful"}))
                    cb = self.rs.wait_callback()
                    self.assertEqual(cb.path, "/auth-callback/" + code)
                    self.assertEqual(cb.headers["Host"], addr)
                    self.assertIsNone(cb.headers.get("X-Injected"))
                    self.assertEqual(cb.body, callback_body(code))
        # Nothing else reached the relying server's wire.
        self.assertTrue(self.rs.no_callback())
        self.assertEqual(
            len(self.audit_lines("API_AUTH_ERROR: Invalid server address - 127.0.0.1")), refusals)

    def test_longest_texts_are_accepted_and_reach_the_relying_server_unchanged(self):
        user = "a:" + "b" * 249 + ".zorv"  # 256 bytes
        status, answer = self.start(user=user, server_id="s" * 128)
        self.assertEqual(status, 200, answer)
        code = answer["code"]
        self.assertEqual(self.call("POST", "/api/auth/approve", {
            "code": code, "proof": PROOF, "username": user}, {"X-Access-Token": self.srv.token})[0],
            200)
        self.assertEqual(self.rs.wait_callback().body, callback_body(code, user))

    def test_only_the_owner_approves(self):
        code = self.start_code()
        refused = (401, {"error": "Owner session required"})
        before = len(self.audit_lines("API_AUTH_ERROR: Owner session required - 127.0.0.1"))
        strangers = [
            {},
            {"Cookie": "kvx_owner=" + "0" * 64},
            {"Cookie": "kvx_owner=" + self.srv.token},  # the token is not a session
            {"X-Access-Token": "0" * 64},
        ]
        for headers in strangers:
            with self.subTest(headers=headers):
                self.assertEqual(self.approve(code, headers), refused)
        self.assertEqual(
            len(self.audit_lines("API_AUTH_ERROR: Owner session required - 127.0.0.1")),
            before + len(strangers))
        self.assertTrue(self.rs.no_callback())
        self.assertEqual(self.call("GET", "/api/auth/status?code=" + code)[1]["status"], "pending")

        # The browser that opened an access URL approves; the relying server
        # receives the same callback as ever.
        session = self.owner_cookie()
        self.assertNotEqual(session, self.srv.token)
        cookie = {"Cookie": "theme=dark; kvx_owner=" + session}
        self.assertEqual(self.approve(code, cookie),
                         (200, {"success": True, "message": "Authentication successful"}))
        cb = self.rs.wait_callback()
        self.assertEqual((cb.path, cb.body), ("/auth-callback/" + code, callback_body(code)))

        # Opening the access URL again keeps the live session.
        status, headers, _ = self.srv.request("GET", self.srv.with_token("/"), headers=cookie)
        self.assertEqual((status, headers.get("Set-Cookie")), (200, None))

    def test_a_session_ends_with_its_process(self):
        earlier = start_server()
        try:
            session = self.owner_cookie(earlier)
        finally:
            earlier.stop()
        code = self.start_code()
        self.assertEqual(self.approve(code, {"Cookie": "kvx_owner=" + session}),
                         (401, {"error": "Owner session required"}))
        self.assertTrue(self.rs.no_callback())

    def test_every_event_is_one_line(self):
        forged = "\n[2030-01-01T00:00:00Z] API_AUTH_APPROVE: Auth approved - user=victim"
        code = self.start_code()
        stderr_before = len(self.srv.stderr_text())
        requests = [
            ("POST", "/api/auth/init", {"username": "a:b" + forged + ".zorv",
                                        "server_addr": self.rs.addr}),
            ("POST", "/api/auth/init", {"username": "a:\x1b]0;owned\x07\x1b[2J.zorv",
                                        "server_addr": self.rs.addr}),
            ("GET", "/verify/%s?user=a%%0D%%0A%s%%1B%%5B2J" % ("e" * 64, forged.replace(
                "\n", "%0A").replace(" ", "%20")), None),
            ("GET", "/verify/%s?user=x%%0A%%7F%%1B" % code, None),
            ("POST", "/verify/%s?user=x%%0Ay" % code, {}),
        ]
        for method, path, body in requests:
            with self.subTest(path=path):
                before = self.srv.audit_log().splitlines()
                self.srv.request(method, path, body=body)
                after = self.srv.audit_log().splitlines()
                self.assertEqual(len(after) - len(before), 1, after[len(before):])
        log = self.srv.audit_log()
        for line in log.splitlines():
            self.assertRegex(line, AUDIT_LINE)
        self.assertNotIn("\x1b", log)
        self.assertNotIn("\x7f", log)
        self.assertEqual(len([l for l in log.splitlines() if "user=victim" in l]), 1)
        self.assertIn("user=a\\r\\n\\n[2030-01-01T00:00:00Z] API_AUTH_APPROVE", log)
        # The console copy is the same text.
        console = self.srv.stderr_text()[stderr_before:]
        self.assertNotIn("\x1b", console)
        self.assertIn("got=x\\n\\x7f\\x1b", console)

    def test_cancel_during_a_hanging_callback_answers_410(self):
        owner = {"X-Access-Token": self.srv.token}
        for route in ("approve", "legacy"):
            with self.subTest(route=route), RelyingServer(answer=None) as hanging:
                code = self.start_code(hanging.addr)
                answers = []
                if route == "approve":
                    call = lambda: answers.append(self.approve(code, owner))
                else:
                    call = lambda: answers.append(self.call(
                        "POST", "/verify/%s?user=%s" % (code, USER),
                        {"master_secret": "correct horse battery"}))
                approving = threading.Thread(target=call)
                approving.start()
                hanging.wait_callback()  # the callback is under way and held
                self.assertEqual(self.call("POST", "/api/auth/cancel", {"code": code}),
                                 (200, {"success": True}))
                hanging.release()  # the relying server hangs up without an answer
                approving.join()
                want = {"error": "Authentication expired or cancelled"}
                if route == "legacy":
                    want = {"success": False, "error": "Authentication expired or cancelled"}
                self.assertEqual(answers, [(410, want)])
                self.assertEqual(len(self.audit_lines(
                    "ERROR: Authentication expired or cancelled - user=%s, code=%s" % (USER, code))),
                    1)
                self.assertEqual(self.audit_lines("Result channel full - code=" + code), [])
                self.assertEqual(self.call("GET", "/api/auth/result?code=" + code)[1],
                                 {"status": "expired"})


if __name__ == "__main__":
    unittest.main()
