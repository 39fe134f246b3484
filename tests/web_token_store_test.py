"""The token file against the real service: damaged files kept at start, saves
that fail answered as failures and undone, setup results that wait for a poll
whose answer reaches its client, and temporary files left by a kill removed."""

import fcntl
import glob
import json
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import unittest

import kvxweb
from tokenfile import token_db, token_text

PROOF = "c3" * 32
SAVE_FAILED = {"error": "Failed to save registrations"}


def body(resp):
    return json.loads(resp[2])


def token_path(workdir):
    return os.path.join(workdir, "data", "kvx41", "tokens.json")


def read_db(workdir):
    with open(token_path(workdir), encoding="utf-8") as f:
        return json.load(f)


def register(srv, device_id, code=None):
    payload = {"proof": PROOF, "type": "server", "device_id": device_id}
    if code is not None:
        payload["code"] = code
    return srv.request("POST", srv.with_token("/api/identity/register"), payload)


def listed(srv):
    return sorted(r["server_id"] for r in body(srv.request(
        "GET", srv.with_token("/api/server/list"))) or [])


def restart(srv, workdir):
    srv.proc.send_signal(signal.SIGKILL)
    srv.proc.wait()
    srv.stop()
    return kvxweb.start_server(workdir=workdir)


class WorkdirTestCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kvxtokens-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.datadir = os.path.join(self.workdir, "data", "kvx41")
        os.makedirs(self.datadir, mode=0o700)

    def start(self, **kwargs):
        srv = kvxweb.start_server(workdir=self.workdir, **kwargs)
        self.addCleanup(srv.stop)
        return srv


class DamagedTokenFileTest(WorkdirTestCase):
    """A token file that cannot be read or parsed at start is kept under a
    new name, byte for byte; the service runs and writes a fresh file."""

    def test_damaged_files_are_kept_and_a_fresh_file_is_written(self):
        valid = token_text(token_db(3))
        bad_b64 = token_db(3)
        next(iter(bad_b64["servers"].values()))["pepper"] = "not base64!"
        bad_time = token_db(3)
        next(iter(bad_time["servers"].values()))["last_seen"] = "yesterday"
        cases = [
            ("garbage", b"\x00\xffnot json {"),
            ("truncated", valid[: len(valid) // 2].encode()),
            ("empty", b""),
            ("bad base64 in one record", token_text(bad_b64).encode()),
            ("bad timestamp in one record", token_text(bad_time).encode()),
            ("unreadable", valid.encode()),
            ("a directory", None),
        ]
        for name, content in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="kvxdamaged-") as wd:
                os.chmod(wd, 0o755)
                datadir = os.path.join(wd, "data", "kvx41")
                os.makedirs(datadir, mode=0o700)
                path = os.path.join(datadir, "tokens.json")
                prefix = []
                if content is None:
                    os.mkdir(path)
                    with open(os.path.join(path, "inside"), "wb") as f:
                        f.write(b"kept")
                else:
                    with open(path, "wb") as f:
                        f.write(content)
                if name == "unreadable":
                    os.chmod(path, 0)
                    prefix = self.unprivileged(wd)
                srv = kvxweb.start_server(workdir=wd, prefix=prefix)
                try:
                    kept = glob.glob(path + ".damaged-*")
                    self.assertEqual(len(kept), 1, os.listdir(datadir))
                    self.assertRegex(kept[0], r"tokens\.json\.damaged-\d{8}T\d{6}Z$")
                    self.assertIn("Token file kept as data/kvx41/" + os.path.basename(kept[0]),
                                  srv.stderr_text())
                    self.assertFalse(os.path.exists(path))
                    st = os.lstat(kept[0])
                    if content is None:
                        self.assertEqual(stat.S_IMODE(st.st_mode), 0o700)
                        with open(os.path.join(kept[0], "inside"), "rb") as f:
                            self.assertEqual(f.read(), b"kept")
                    else:
                        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                        with open(kept[0], "rb") as f:
                            self.assertEqual(f.read(), content)
                    self.assertEqual(listed(srv), [])

                    status, _, raw = register(srv, 1000)
                    self.assertEqual(status, 200, raw)
                    sid = json.loads(raw)["identity"]["server_id"]
                    self.assertEqual(sorted(read_db(wd)["servers"]), [sid])
                    self.assertEqual(glob.glob(path + ".damaged-*"), kept)
                finally:
                    srv.stop()

    def unprivileged(self, wd):
        """A mode-0 file is unreadable only without root's override: as root,
        the service runs as nobody in a directory nobody owns."""
        if os.geteuid() != 0:
            return []
        nobody = pwd.getpwnam("nobody")
        for root, dirs, files in os.walk(wd):
            for n in [root] + [os.path.join(root, d) for d in dirs + files]:
                os.lchown(n, nobody.pw_uid, nobody.pw_gid)
        return ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                "--clear-groups"]


class FailedSaveTest(WorkdirTestCase):
    """A change that cannot be written is answered 500, is not seen by
    anyone, is not handed to a poll, and is gone after a restart."""

    def test_a_directory_where_the_file_goes(self):
        srv = self.start()
        status, _, raw = register(srv, 1000)
        self.assertEqual(status, 200, raw)
        kept_sid = json.loads(raw)["identity"]["server_id"]

        path = token_path(self.workdir)
        os.remove(path)
        os.mkdir(path)  # fails for root too
        with open(os.path.join(path, "inside"), "w") as f:
            f.write("x")
        code = body(srv.request("POST", srv.with_token("/api/server/setup"), {}))["code"]
        polled = {}
        poller = threading.Thread(target=lambda: polled.update(
            r=srv.request("POST", "/api/server/poll", {"code": code}, timeout=60)))
        poller.start()
        self.assertTrue(srv.wait_for_stderr("Poll handler waiting for result on code: " + code))

        lost = register(srv, 1001, code)
        self.assertEqual((lost[0], body(lost)), (500, SAVE_FAILED))
        for path_, payload in [
            ("/api/server/heartbeat", {"server_id": kept_sid}),
            (srv.with_token("/api/server/store-token"),
             {"server_id": kept_sid, "bootstrap_token": "t"}),
        ]:
            with self.subTest(path_):
                got = srv.request("POST", path_, payload)
                self.assertEqual((got[0], body(got)), (500, SAVE_FAILED))
        self.assertEqual(listed(srv), [kept_sid])
        self.assertIn("TOKEN_SAVE_ERROR: Failed to save registrations", srv.audit_log())

        shutil.rmtree(path)
        status, _, raw = register(srv, 1002, code)
        self.assertEqual(status, 200, raw)
        saved_sid = json.loads(raw)["identity"]["server_id"]
        poller.join()
        got = json.loads(polled["r"][2])
        if got == {"status": "pending"}:  # its 30 seconds ran out first: the result is kept
            got = body(srv.request("POST", "/api/server/poll", {"code": code}))
        # The poll got the registration that was saved, never the one that was not.
        self.assertEqual(got["server_id"], saved_sid)

        srv = restart(srv, self.workdir)
        self.addCleanup(srv.stop)
        self.assertEqual(listed(srv), sorted([kept_sid, saved_sid]))
        self.assertEqual(sorted(read_db(self.workdir)["servers"]), sorted([kept_sid, saved_sid]))

    def test_a_full_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        # Three registrations fit with the temporary copy a save writes beside
        # the file; from then on no save fits.
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs",
                           self.datadir], capture_output=True).returncode != 0:
            self.skipTest("tmpfs cannot be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.datadir])
        srv = self.start()
        answers = [register(srv, 2000 + i) for i in range(6)]
        acknowledged = sorted(json.loads(a[2])["identity"]["server_id"]
                              for a in answers if a[0] == 200)
        refused = [a for a in answers if a[0] != 200]
        self.assertTrue(acknowledged and refused, [a[0] for a in answers])
        for a in refused:
            self.assertEqual((a[0], body(a)), (500, SAVE_FAILED))
        beat = srv.request("POST", "/api/server/heartbeat", {"server_id": acknowledged[0]})
        self.assertEqual((beat[0], body(beat)), (500, SAVE_FAILED))
        self.assertEqual(listed(srv), acknowledged)
        self.assertEqual(os.listdir(self.datadir), ["tokens.json"])

        srv = restart(srv, self.workdir)
        self.addCleanup(srv.stop)
        self.assertEqual(listed(srv), acknowledged)
        self.assertEqual(sorted(read_db(self.workdir)["servers"]), acknowledged)


class PollGapTest(unittest.TestCase):
    """A setup result reaches the relying server however its polls and the
    registration interleave."""

    @classmethod
    def setUpClass(cls):
        cls.srv = kvxweb.start_server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setup_code(self):
        return body(self.srv.request("POST", self.srv.with_token("/api/server/setup"), {}))["code"]

    def poll(self, code):
        return self.srv.request("POST", "/api/server/poll", {"code": code}, timeout=60)

    def test_registration_while_no_poll_waits(self):
        code = self.setup_code()
        status, _, raw = register(self.srv, 3000, code)
        self.assertEqual(status, 200, raw)
        got = body(self.poll(code))
        self.assertEqual(got["server_id"], json.loads(raw)["identity"]["server_id"])
        self.assertEqual(body(self.poll(code)), {"status": "not_found"})

    def test_poll_abandoned_by_its_client(self):
        # The registration must meet the abandoned poll's queue; when it comes
        # before the poll has set it up, the result is merely kept, and the
        # round is repeated with a new code.
        for attempt in range(5):
            code = self.setup_code()
            request = json.dumps({"code": code}).encode()
            sock = socket.create_connection((self.srv.host, self.srv.port))
            sock.sendall(b"POST /api/server/poll HTTP/1.1\r\nHost: %s:%d\r\n"
                         b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                         % (self.srv.host.encode(), self.srv.port, len(request), request))
            self.assertTrue(self.srv.wait_for_stderr(
                "Poll handler waiting for result on code: " + code))
            sock.close()  # the client gives up
            status, _, raw = register(self.srv, 3001, code)
            self.assertEqual(status, 200, raw)
            got = body(self.poll(code))
            self.assertEqual(got["server_id"], json.loads(raw)["identity"]["server_id"])
            if "sent to poller - server=%s, code=%s" % (got["server_id"], code) in \
                    self.srv.audit_log():
                return
        self.fail("the registration never met the abandoned poll:\n" + self.srv.audit_log())


class TemporaryFilesTest(WorkdirTestCase):
    def test_start_removes_what_a_killed_writer_left_and_nothing_else(self):
        stale = os.path.join(self.datadir, ".tokens.json.Ab3dE9")
        live = os.path.join(self.datadir, ".tokens.json.Zz9yX8")
        other = os.path.join(self.datadir, ".tokens.json.bak")
        for p in (stale, live, other):
            with open(p, "w") as f:
                f.write('{"servers": {"secret": "material"}}')
        holder = open(live)  # a writer of another process, still at work
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        srv = self.start()
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live))
        self.assertTrue(os.path.exists(other))
        self.assertIn("Removed 1 temporary token file(s)", srv.stderr_text())


if __name__ == "__main__":
    unittest.main()
