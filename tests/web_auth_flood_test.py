"""End-to-end tests of what strangers flooding the open authentication routes
can make a real kvx41 web service hold: the pending authentications are
bounded in all and per client address, with memory to match, and the legacy
verification's derivations never starve the owner's.

Clients come from different loopback addresses (127.0.0.N), which the service
tells apart as different client addresses.
"""

import http.client
import json
import threading
import unittest

from kvxweb import start_server
from relying import RelyingServer

USER = "mira.tonel:oak-ivy-elm.zorv"


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Client:
    """One keep-alive connection to the service from a given loopback address."""

    def __init__(self, srv, source):
        self.conn = http.client.HTTPConnection(srv.host, srv.port, timeout=60,
                                               source_address=(source, 0))

    def post(self, path, body, headers={}):
        self.conn.request("POST", path, body=json.dumps(body),
                          headers=dict(headers, **{"Content-Type": "application/json"}))
        resp = self.conn.getresponse()
        return resp.status, resp.headers, json.loads(resp.read())

    def close(self):
        self.conn.close()


class AuthFloodTest(unittest.TestCase):
    def setUp(self):
        self.srv = start_server()
        self.addCleanup(self.srv.stop)

    def test_pending_authentications_are_bounded(self):
        # The largest entry a stranger can make: the longest name, server ID
        # and server address.
        user = "a:" + "b" * 249 + ".zorv"
        addr = ".".join(["a" * 63, "b" * 63, "c" * 63, "d" * 61]) + ":65535"
        start = {"username": user, "server_addr": addr, "server_id": "s" * 128}
        self.assertEqual((len(user), len(addr)), (256, 259))
        before = rss_kib(self.srv.proc.pid)

        def fill(source):
            c = Client(self.srv, source)
            try:
                for _ in range(100):
                    status, _, answer = c.post("/api/auth/init", start)
                    self.assertEqual(status, 200, answer)
                return c.post("/api/auth/init", start)  # the 101st from this address
            finally:
                c.close()

        status, headers, answer = fill("127.0.0.1")
        self.assertEqual((status, answer), (503, {"error": "Too many pending authentications"}))
        self.assertTrue(1 <= int(headers["Retry-After"]) <= 300, headers["Retry-After"])
        for n in range(2, 101):  # 99 more addresses fill the table to 10,000
            status, _, _ = fill("127.0.0.%d" % n)
            self.assertEqual(status, 503)

        after = rss_kib(self.srv.proc.pid)
        c = Client(self.srv, "127.0.0.101")
        try:
            status, headers, answer = c.post("/api/auth/init", start)  # the 10,001st
        finally:
            c.close()
        self.assertEqual((status, answer), (503, {"error": "Too many pending authentications"}))
        self.assertTrue(1 <= int(headers["Retry-After"]) <= 300, headers["Retry-After"])
        print("\nRSS with 10,000 largest pending authentications: %d KiB -> %d KiB (+%d KiB)" % (
            before, after, after - before))
        self.assertLess(after - before, 64 * 1024)

        # One refusal event per refused start.
        self.assertEqual(len([l for l in self.srv.audit_log().splitlines()
                              if "API_AUTH_ERROR: Too many pending authentications - " in l]),
                         101)

    def test_legacy_flood_leaves_the_owner_answered(self):
        secret = {"master_secret": "correct horse battery"}
        with RelyingServer(answer=None) as hanging, RelyingServer(answer=500) as failing:
            def start(rs):
                status, _, raw = self.srv.request("POST", "/api/auth/init", body={
                    "username": USER, "server_addr": rs.addr})
                self.assertEqual(status, 200)
                return "/verify/%s?user=%s" % (json.loads(raw)["code"], USER)

            # Two legacy verifications whose relying server never answers.
            held_answers = []
            held = [threading.Thread(target=lambda url=start(hanging): held_answers.append(
                self.srv.request("POST", url, body=secret)[0])) for _ in range(2)]
            for t in held:
                t.start()
            hanging.wait_callback()
            hanging.wait_callback()  # both are in their callbacks now

            # 40 clients loop on the legacy route, each from its own address.
            stop = threading.Event()
            first_answer = [threading.Event() for _ in range(40)]
            seen = {}
            lock = threading.Lock()

            def loop(i, url):
                c = Client(self.srv, "127.0.0.%d" % (10 + i))
                try:
                    while not stop.is_set():
                        status, _, _ = c.post(url, secret)
                        with lock:
                            seen[status] = seen.get(status, 0) + 1
                        first_answer[i].set()
                finally:
                    c.close()

            loopers = [threading.Thread(target=loop, args=(i, start(failing))) for i in range(40)]
            for t in loopers:
                t.start()
            for e in first_answer:
                e.wait()  # every client has been answered at least once: the flood runs

            status, _, raw = self.srv.request("POST", self.srv.with_token("/api/generate"), body={
                "secret": "correct horse", "passphrase": "x", "mode": 0, "wordCount": 12})
            stop.set()
            for t in loopers:
                t.join()
            self.assertEqual(status, 200)
            answer = json.loads(raw)
            self.assertTrue(answer["success"], answer)
            self.assertEqual(len(answer["result"].split()), 12)
            self.assertLessEqual(set(seen), {500, 503}, seen)

            hanging.release()
            for t in held:
                t.join()
            self.assertEqual(held_answers, [500, 500])


if __name__ == "__main__":
    unittest.main()
