"""The example relying server (examples/relying_server.py) end to end against
the real kvx41 web service on loopback, with a real Chromium doing the
owner's part (tests/browser/owner_steps.mjs): setup, registration on the
registration page, bootstrap, heartbeat, a login the owner approves, and a
login a stranger without the owner's session cannot approve.

Every exchange the example has with the service and every callback it
receives (its --trace output) is checked against docs/openapi.json.
"""

import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import shutil
import unittest
import urllib.parse

from apidoc import check_answer, check_callback
from kvxweb import start_server

SOURCE = os.environ.get("KVX_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))
EXAMPLE = os.path.join(SOURCE, "examples", "relying_server.py")
OWNER_STEPS = os.path.join(SOURCE, "tests", "browser", "owner_steps.mjs")
SECRET = "correct horse battery staple 41"
PASSPHRASE = "pepper-mill"
USER = "mira.tonel:oak-ivy-elm.zorv"


class Example:
    """One run of the example; its standard output is read line by line."""

    def __init__(self, srv, state, *args):
        self.proc = subprocess.Popen(
            [sys.executable, EXAMPLE, "--service", "http://127.0.0.1:%d" % srv.port,
             "--token", srv.token, "--state", state, "--trace"] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []

    def line_after(self, marker):
        """The line that follows the first line holding marker (read as it comes)."""
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            if len(self.lines) >= 2 and marker in self.lines[-2]:
                return self.lines[-1]
        raise AssertionError("no %r in %s" % (marker, self.lines))

    def kill(self):
        """Ends the run if it is still going (cleanup)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()

    def finish(self, timeout=300):
        out, err = self.proc.communicate(timeout=timeout)
        self.lines += out.splitlines()
        self.stderr = err
        return self.proc.returncode

    def check_trace(self, test):
        """Every traced exchange and callback matches the API description."""
        records = [json.loads(l) for l in self.stderr.splitlines() if l.startswith("{")]
        test.assertTrue(records)
        for r in records:
            if "callback" in r:
                check_callback(r["body"].encode())
            else:
                check_answer(r["method"], r["path"], r["status"],
                             {"Content-Type": r["content_type"]}, r["body"].encode())
        return records


def owner_step(*args):
    out = subprocess.run(["node", OWNER_STEPS] + list(args), capture_output=True, text=True,
                         timeout=600)
    if out.returncode != 0:
        raise AssertionError("owner step %s failed:\n%s%s" % (args[0], out.stdout, out.stderr))
    return json.loads(out.stdout.strip().splitlines()[-1])


def on_service(srv, url):
    """url with its scheme and address replaced by the service's own."""
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit(("http", "127.0.0.1:%d" % srv.port, parts.path, parts.query,
                                    ""))


class ExampleRelyingServerTest(unittest.TestCase):
    """One service and one registered relying server for the class: setup
    runs once, with the owner registering the server on the page."""

    @classmethod
    def setUpClass(cls):
        cls.srv = start_server()
        cls.addClassCleanup(cls.srv.stop)
        cls.dir = tempfile.mkdtemp(prefix="kvx-example-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.state = os.path.join(cls.dir, "relying-server.json")

        cls.setup_run = ex = Example(cls.srv, cls.state, "setup")
        cls.addClassCleanup(ex.kill)
        url = ex.line_after("register the server")
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["code"][0]
        # The page registers only once the example's poll waits for it.
        if not cls.srv.wait_for_stderr("Poll handler waiting for result on code: " + code,
                                       timeout=60):
            raise AssertionError("the example never polled")
        cls.registration_page = owner_step("register", on_service(cls.srv, url), SECRET,
                                           PASSPHRASE, "1000")
        ex.finish()

    def login(self, user):
        ex = Example(self.srv, self.state, "login", user)
        self.addCleanup(ex.kill)
        verify_url = ex.line_after("approves")
        self.assertTrue(verify_url.startswith("http://127.0.0.1:%d/verify/" % self.srv.port),
                        verify_url)
        code = urllib.parse.urlsplit(verify_url).path.rsplit("/", 1)[1]
        return ex, verify_url, code

    def test_setup_registers_bootstraps_and_heartbeats(self):
        ex = self.setup_run
        self.assertEqual(self.registration_page["kind"], "success", self.registration_page)
        self.assertEqual(ex.proc.returncode, 0, "\n".join(ex.lines) + ex.stderr)
        ex.check_trace(self)
        out = "\n".join(ex.lines)
        self.assertRegex(out, r"✅ registered: server [0-9a-f]{32}, fingerprint \S+, device \S+")
        self.assertIn("✅ Ed25519 key pair checked", out)
        self.assertRegex(out, r"💓 heartbeat sent; the registration is kept until \d{4}-")

        self.assertEqual(stat.S_IMODE(os.stat(self.state).st_mode), 0o600)
        with open(self.state, encoding="utf-8") as f:
            state = json.load(f)
        status, _, raw = self.srv.request("GET", self.srv.with_token("/api/server/list"))
        self.assertEqual(status, 200)
        [listed] = json.loads(raw)
        self.assertEqual(listed["server_id"], state["server_id"])
        self.assertEqual(listed["bootstrap_token"], state["bootstrap_token"])
        for key in ("dilithium_private", "ed25519_private", "pepper", "master_mnemonic"):
            self.assertEqual(listed[key], state["keys"][key], key)
        # The bootstrap and the heartbeat moved last-seen past the registration.
        self.assertGreater(listed["last_seen"], listed["registered_at"])

    def test_login_approved_by_the_owner(self):
        ex, verify_url, code = self.login(USER)
        shown = owner_step("approve", "http://127.0.0.1:%d/?token=%s" % (
            self.srv.port, self.srv.token), verify_url, SECRET)
        self.assertEqual(shown, {"kind": "success", "text": "✅ Authentication successful"})
        self.assertEqual(ex.finish(), 0, "\n".join(ex.lines) + ex.stderr)
        self.assertIn("✅ %s approved by the service's owner (callback)" % USER, ex.lines)
        records = ex.check_trace(self)
        [callback] = [r for r in records if "callback" in r]
        self.assertEqual(callback["callback"], "/auth-callback/" + code)
        self.assertEqual(json.loads(callback["body"]),
                         {"code": code, "success": True, "username": USER})

    def test_a_stranger_cannot_approve(self):
        ex, verify_url, code = self.login(USER)
        shown = owner_step("stranger", verify_url, SECRET)
        self.assertEqual(shown["kind"], "error", shown)
        self.assertEqual(shown["text"], "❌ Owner session required. In this browser, open the "
                         "access URL the service printed at start, then approve again.")
        # Nothing reaches the relying server; its operator ends the wait.
        ex.proc.send_signal(signal.SIGINT)
        self.assertEqual(ex.finish(), 130)
        self.assertIn("⚠️  interrupted: the authentication was cancelled", ex.lines)
        records = ex.check_trace(self)
        self.assertEqual([r for r in records if "callback" in r], [])
        status, _, raw = self.srv.request("GET", "/api/auth/status?code=" + code)
        self.assertEqual(json.loads(raw)["status"], "expired")


if __name__ == "__main__":
    unittest.main()
