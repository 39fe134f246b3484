"""End-to-end tests of the web service core: access token, routing, the HTTP
layer's limits and deadlines, start-up and listen failure. They run the real
kvx41 --web on a loopback port."""

import os
import re
import socket
import subprocess
import threading
import time
import unittest

from kvxweb import ServerTestCase, free_port

HEALTH = b'{"status":"ok","version":"2.0.0"}\n'
PROOF_BODY = b'{"proof":"' + b"ab" * 32 + b'","mode":0,"wordCount":12}'


def read_response(sock, buf=b"", for_head=False):
    """Reads one HTTP/1.1 answer with a Content-Length from sock (no body when
    it answers a HEAD request).

    Returns (status, headers dict with lower-case names, body, rest of buf)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before a full header: %r" % buf)
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = 0 if for_head else int(headers.get("content-length", "0"))
    while len(buf) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        buf += chunk
    return status, headers, buf[:length], buf[length:]


class WebCoreTest(ServerTestCase):
    def raw(self, timeout=10, source="127.0.0.1"):
        return socket.create_connection((self.srv.host, self.srv.port), timeout=timeout,
                                        source_address=(source, 0))

    def host_header(self):
        """The Host the service answers to."""
        return b"127.0.0.1:%d" % self.srv.port

    def assert_health(self):
        """/health on a fresh connection answers. Connections the test holds
        open cannot finish, so an answer shows they do not block it."""
        status, _, body = self.srv.request("GET", "/health", timeout=30)
        self.assertEqual((status, body), (200, HEALTH))

    def test_startup_screen_and_start_event(self):
        out = self.srv.stdout_text()
        self.assertIn("🔍 Using custom address: 127.0.0.1:%d\n" % self.srv.port, out)
        self.assertIn("   📍 Listening on: 127.0.0.1:%d\n" % self.srv.port, out)
        self.assertIn("      • http://127.0.0.1:%d/?token=%s\n" % (self.srv.port, self.srv.token), out)
        self.assertNotIn("SECURITY WARNING", out)
        self.assertTrue(out.endswith("🚀 Starting HTTP server on 127.0.0.1:%d\n" % self.srv.port), out[-200:])
        self.assertRegex(self.srv.token, r"^[0-9a-f]{64}$")
        start_event = "WEB_SERVER_START: KVX-41 web server starting - addr=127.0.0.1:%d, mode=internal, external=" % self.srv.port
        self.assertIn(start_event, self.srv.stderr_text())
        self.assertIn(start_event, self.srv.audit_log())

    def test_health_exact_answer(self):
        for method in ("GET", "POST", "PUT"):
            status, headers, body = self.srv.request(method, "/health")
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertEqual(body, HEALTH)
        # HEAD: the same header, no body.
        conn = self.srv.connect()
        conn.request("HEAD", "/health")
        resp = conn.getresponse()
        self.assertEqual((resp.status, resp.headers["Content-Length"], resp.read()), (200, "34", b""))
        conn.close()

    def test_token_rules(self):
        good = self.srv.token
        same_length_wrong = good[:-1] + ("0" if good[-1] != "0" else "1")
        cases = [
            # (query token or None, header token or None, want status)
            (good, None, 200),
            (None, good, 200),
            (good, "wrong", 200),
            (same_length_wrong, good, 401),  # the query wins even when wrong
            (same_length_wrong, None, 401),
            (good + "a", None, 401),
            (None, good + "a", 401),
            (None, None, 401),
        ]
        for query, header, want in cases:
            with self.subTest(query=query, header=header):
                path = "/api/generate-with-proof" + ("?token=" + query if query is not None else "")
                headers = {"Content-Type": "application/json"}
                if header is not None:
                    headers["X-Access-Token"] = header
                status, resp_headers, body = self.srv.request("POST", path, PROOF_BODY, headers)
                self.assertEqual(status, want, body)
                if want == 401:
                    self.assertEqual(body, b'{"error":"Unauthorized"}\n')
                    self.assertEqual(resp_headers["Content-Type"], "application/json")
        line = "API: POST /api/generate-with-proof from 127.0.0.1 - Status: 401"
        self.assertTrue(self.srv.wait_for_stderr(line))
        self.assertIn(line, self.srv.audit_log())

    def test_routing_edge_cases(self):
        token = "?token=" + self.srv.token
        for path in ("/api/identity/", "/api/identity/" + token, "/index.html", "/index.html" + token):
            with self.subTest(path=path):
                status, headers, body = self.srv.request("POST", path)
                self.assertEqual((status, body), (404, b"404 page not found\n"))
                self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        redirects = [
            ("//health", "/health"),
            ("/a/../health?x=1&token=t", "/health?x=1&token=t"),
            ("/./api//generate", "/api/generate"),
            ("/static", "/static/"),
            ("/static?token=t", "/static/?token=t"),
            ("/%2e%2e/health", "/health"),
        ]
        for path, location in redirects:
            with self.subTest(path=path):
                status, headers, _ = self.srv.request("GET", path)
                self.assertEqual((status, headers["Location"]), (301, location))
        status, _, body = self.srv.request("GET", "/api/server/approve")
        self.assertEqual((status, body), (400, b'{"error":"Use /api/identity/register for server registration"}\n'))

    def test_malformed_requests(self):
        cases = [
            (b"GET /bad%zz HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n", 400),
            (b"NOT A REQUEST\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: " + self.host_header() + b"\r\nX-Big: " + b"a" * (64 << 10) + b"\r\n\r\n", 431),
        ]
        for request, want in cases:
            with self.subTest(request=request[:30]):
                with self.raw() as s:
                    s.sendall(request)
                    status, headers, _, _ = read_response(s)
                    self.assertEqual(status, want)
                    self.assertEqual(headers.get("connection"), "close")
                    self.assertEqual(s.recv(10), b"")  # the server ends the connection

    def test_large_cookie_headers_are_read(self):
        # Browsers send every cookie of the host, whatever the port: other
        # local apps' cookies come along with each request.
        cookies = "; ".join("app%d=%s" % (i, "c" * 4000) for i in range(12))
        status, _, body = self.srv.request("GET", "/health", headers={"Cookie": cookies})
        self.assertEqual((status, body), (200, HEALTH))

    def test_body_size_limit(self):
        # Exactly 1 MiB is read and reaches the handler.
        status, _, body = self.srv.request("POST", "/health", b"x" * (1 << 20))
        self.assertEqual((status, body), (200, HEALTH))
        # One byte more is refused as soon as the header announces it ...
        with self.raw() as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\nContent-Length: %d\r\n\r\n" % ((1 << 20) + 1))
            status, headers, _, _ = read_response(s)
            self.assertEqual((status, headers.get("content-type")), (413, "text/plain; charset=utf-8"))
        # ... and a chunked body when it grows past the limit, while it is sent.
        with self.raw() as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"%x\r\n%s\r\n" % (65536, b"y" * 65536)
            try:
                for _ in range(20):
                    s.sendall(chunk)
            except OSError:
                pass
            status, _, _, _ = read_response(s)
            self.assertEqual(status, 413)

    def test_expect_continue(self):
        with self.raw() as s:
            s.sendall(b"POST /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n")
            status, _, _, rest = read_response(s)
            self.assertEqual(status, 100)
            s.sendall(b"{}")
            status, _, body, _ = read_response(s, rest)
            self.assertEqual((status, body), (200, HEALTH))

    def test_pipelined_requests_answered_in_order(self):
        token = self.srv.token.encode()
        requests = (
            b"POST /api/generate-with-proof?token=" + token + b" HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n"
            b"Content-Length: %d\r\n\r\n" % len(PROOF_BODY) + PROOF_BODY +
            b"GET /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n"
            b"GET /nowhere HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n"
            b"GET /api/server/approve HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n"
            b"HEAD /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n"
            b"GET /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\nConnection: close\r\n\r\n"
        )
        with self.raw() as s:
            s.sendall(requests)
            rest = b""
            answers = []
            for i in range(6):
                status, _, body, rest = read_response(s, rest, for_head=(i == 4))
                answers.append((status, body))
            self.assertEqual([a[0] for a in answers], [200, 200, 404, 400, 200, 200])
            self.assertIn(b'"result"', answers[0][1])
            self.assertEqual([answers[1][1], answers[4][1], answers[5][1]], [HEALTH, b"", HEALTH])
            self.assertEqual(rest + s.recv(10), b"")  # closed after Connection: close

    def test_slow_client_neither_blocks_others_nor_stays_forever(self):
        slow = self.raw(timeout=60)
        try:
            slow.sendall(b"GET /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n")  # half a header, then silence
            started = time.monotonic()
            self.assert_health()
            # The request must be complete within 30 seconds of its start.
            self.assertEqual(slow.recv(100), b"")
            elapsed = time.monotonic() - started
            self.assertGreater(elapsed, 25)
            self.assertLess(elapsed, 40)
        finally:
            slow.close()

    def test_many_idle_keep_alive_connections(self):
        idle = []
        try:
            for i in range(300):
                # Spread over five client addresses: one address may hold 64.
                s = self.raw(source="127.0.0.%d" % (2 + i % 5))
                if i % 2 == 0:  # half of them served once and kept open, half silent from the start
                    s.sendall(b"GET /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n")
                    status, _, body, _ = read_response(s)
                    self.assertEqual((status, body), (200, HEALTH))
                idle.append(s)
            self.assert_health()
            # A kept-alive connection still serves its next request.
            idle[0].sendall(b"GET /health HTTP/1.1\r\nHost: " + self.host_header() + b"\r\n\r\n")
            self.assertEqual(read_response(idle[0])[0], 200)
        finally:
            for s in idle:
                s.close()

    def test_concurrent_derivations_agree(self):
        # Two memory-hard derivations at once give the same answer. (That a
        # fast request is answered while slow handlers are held is shown in
        # the HTTP layer's own tests, with handlers the test releases.)
        results = []

        def derive():
            try:
                status, _, body = self.srv.request(
                    "POST", self.srv.with_token("/api/server/generate"),
                    {"secret": "correct horse battery", "passphrase": "", "mode": 0,
                     "wordCount": 12},
                    timeout=120)
            except OSError as e:  # e.g. cut at the 30-second answer limit
                status, body = None, repr(e)
            results.append((status, body))

        workers = [threading.Thread(target=derive) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual([status for status, _ in results], [200, 200], results)
        self.assertEqual(len({body for _, body in results}), 1)  # deterministic


class ProcessMemoryTest(ServerTestCase):
    """The service's memory holds proofs and words: no core file, no reader."""

    def test_core_files_are_forbidden(self):
        with open("/proc/%d/limits" % self.srv.proc.pid) as f:
            line = next(l for l in f if l.startswith("Max core file size"))
        self.assertEqual(line[len("Max core file size"):].split()[:2], ["0", "0"])


class ListenFailureTest(unittest.TestCase):
    def test_port_in_use_ends_with_server_error(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            proc = subprocess.run(
                [os.environ["KVX41_BIN"], "--web", "internal", "--listen", "127.0.0.1:%d" % port],
                cwd=os.environ.get("TMPDIR", "/tmp"), stdin=subprocess.DEVNULL,
                capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 1)
        err = proc.stderr.decode()
        self.assertIn("❌ Server error: listen tcp 127.0.0.1:%d: bind: address already in use\n" % port, err)


if __name__ == "__main__":
    unittest.main()
