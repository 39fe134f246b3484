"""Starts the real kvx41 web service on a free loopback port for end-to-end tests.

    from kvxweb import start_server

    srv = start_server()                  # kvx41 --web internal --listen 127.0.0.1:PORT
    status, headers, body = srv.request("GET", "/health")
    status, headers, body = srv.request("POST", "/api/generate-with-proof?token=" + srv.token,
                                        body={"proof": "00" * 32, "mode": 0, "wordCount": 12})
    srv.stop()

Test classes derive from ServerTestCase, which starts the service and stops it
again (one per class, or one per test):

    class MyTest(ServerTestCase):
        def test_health(self):
            self.assertEqual(self.srv.request("GET", "/health")[0], 200)

The service runs in a fresh temporary working directory (srv.workdir), so its
audit log lands in srv.workdir/log/kvx41/audit.log and is removed by stop().
The binary is taken from the environment variable KVX41_BIN.
"""

import http.client
import json
import os
import socket
import subprocess
import tempfile
import shutil
import threading
import time
import unittest

from apidoc import check_answer

TOKEN_MARK = "🔐 Access token: "


def free_port():
    """A loopback TCP port that was free a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A running kvx41 web service. Use start_server() to make one."""

    def __init__(self, proc, port, workdir, own_workdir):
        self.proc = proc
        self.port = port
        self.host = "127.0.0.1"
        self.workdir = workdir
        self.token = None
        self._own_workdir = own_workdir
        self._lock = threading.Lock()
        self._out = []
        self._err = []
        self._readers = [
            threading.Thread(target=self._pump, args=(proc.stdout, self._out), daemon=True),
            threading.Thread(target=self._pump, args=(proc.stderr, self._err), daemon=True),
        ]
        for t in self._readers:
            t.start()

    def _pump(self, stream, sink):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace")
            with self._lock:
                sink.append(line)

    def stdout_text(self):
        """Everything the service printed on standard output so far."""
        with self._lock:
            return "".join(self._out)

    def stderr_text(self):
        """Everything the service printed on standard error so far (console log, audit lines)."""
        with self._lock:
            return "".join(self._err)

    def wait_for_stderr(self, text, timeout=10.0):
        """Waits until text appears on standard error; returns True when it did."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stderr_text():
                return True
            time.sleep(0.05)
        return False

    def audit_log(self):
        """The content of the audit file, or "" when it does not exist yet."""
        path = os.path.join(self.workdir, "log", "kvx41", "audit.log")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def connect(self, timeout=30.0):
        """A fresh http.client.HTTPConnection to the service."""
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers={}, timeout=30.0):
        """Sends one request on a fresh connection.

        body may be None, bytes, str, or any other value, which is sent as JSON.
        Returns (status, headers, body bytes); headers is an http.client.HTTPMessage
        (case-insensitive .get()). Every answer is checked against the API
        description (docs/openapi.json): one it does not describe raises
        apidoc.AnswerDrift, which fails the test.
        """
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        conn = self.connect(timeout)
        try:
            conn.request(method, path, body=body, headers=dict(headers))
            resp = conn.getresponse()
            answer = resp.status, resp.headers, resp.read()
        finally:
            conn.close()
        check_answer(method, path, *answer)
        return answer

    def with_token(self, path):
        """path with "token=<access token>" added to its query."""
        return path + ("&" if "?" in path else "?") + "token=" + self.token

    def stop(self):
        """Ends the service (SIGTERM, then SIGKILL) and removes its working directory."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self._readers:
            t.join(timeout=5)
        for s in (self.proc.stdout, self.proc.stderr):
            s.close()
        if self._own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_server(extra_args=[], workdir=None, mode="internal", timeout=60.0, prefix=[]):
    """Starts kvx41 --web MODE --listen 127.0.0.1:PORT EXTRA_ARGS and waits until it answers.

    workdir: working directory to run in (default: a fresh temporary directory,
    removed by stop()). prefix: a command that runs kvx41 in its own process
    (such as ["taskset", "-c", "0"]), so srv.proc.pid stays kvx41's. Raises
    RuntimeError with the service's output when it does not come up.
    """
    binary = os.environ.get("KVX41_BIN")
    if not binary:
        raise RuntimeError("KVX41_BIN is not set")
    last_error = None
    for _ in range(3):  # another process may take the port between probe and bind
        own = workdir is None
        wd = tempfile.mkdtemp(prefix="kvxweb-") if own else workdir
        port = free_port()
        args = list(prefix) + [binary, "--web", mode, "--listen", "127.0.0.1:%d" % port] + list(extra_args)
        proc = subprocess.Popen(args, cwd=wd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, TERM="dumb"))
        srv = Server(proc, port, wd, own)
        try:
            _wait_ready(srv, timeout)
            return srv
        except RuntimeError as e:
            last_error = e
            srv.stop()
            if "address already in use" not in str(e).lower():
                break
    raise last_error


def _wait_ready(srv, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if srv.proc.poll() is not None:
            time.sleep(0.2)  # let the readers collect the last lines
            raise RuntimeError("kvx41 ended with status %d\nstdout:\n%s\nstderr:\n%s" % (
                srv.proc.returncode, srv.stdout_text(), srv.stderr_text()))
        if srv.token is None:
            for line in srv.stderr_text().splitlines():
                at = line.find(TOKEN_MARK)
                if at >= 0:
                    srv.token = line[at + len(TOKEN_MARK):].strip()
        if srv.token is not None:
            try:
                with socket.create_connection((srv.host, srv.port), timeout=1):
                    return
            except OSError:
                pass
        time.sleep(0.05)
    raise RuntimeError("kvx41 did not start listening within %.0f s\nstdout:\n%s\nstderr:\n%s" % (
        timeout, srv.stdout_text(), srv.stderr_text()))


class ServerTestCase(unittest.TestCase):
    """A test case with a running service in self.srv.

    By default one service serves the whole class. Set server_per_test = True
    for a fresh service in every test (for tests that need empty tables), and
    server_args for extra command-line arguments. A class that must prepare
    the working directory overrides server_workdir() and removes it itself.
    """

    server_args = ()
    server_per_test = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.server_per_test:
            cls.srv = start_server(list(cls.server_args))
            cls.addClassCleanup(cls.srv.stop)

    def setUp(self):
        super().setUp()
        if self.server_per_test:
            self.srv = start_server(list(self.server_args), workdir=self.server_workdir())
            self.addCleanup(self.srv.stop)

    def server_workdir(self):
        """The working directory of a per-test service; None for a fresh temporary one."""
        return None
