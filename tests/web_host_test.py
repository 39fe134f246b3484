"""End-to-end tests of the names the web service answers to and the URLs it
hands out: a request naming another host is refused before anything is
remembered from it, and every URL names the address and port actually
listened on. They run the real kvx41 --web on a loopback port."""

import json
import socket
import unittest

from kvxweb import ServerTestCase

USER = "mira.tonel:oak-ivy-elm.zorv"
INIT_BODY = json.dumps({"username": USER, "server_addr": "10.0.0.5:2222"}).encode()


def exchange(port, request):
    """Sends one raw request and returns (status, headers dict, body) of the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, rest = data.partition(b"\r\n\r\n")
            if sep:
                lines = head.decode("latin-1").split("\r\n")
                headers = {k.strip().lower(): v.strip()
                           for k, _, v in (l.partition(":") for l in lines[1:])}
                if len(rest) >= int(headers.get("content-length", "0")):
                    return int(lines[0].split()[1]), headers, rest
    raise ConnectionError("no full answer: %r" % data)


def raw_request(method, path, host=None, version=b"1.1", body=b""):
    lines = [b"%s %s HTTP/%s" % (method.encode(), path.encode(), version)]
    if host is not None:
        lines.append(b"Host: " + host.encode())
    lines += [b"Content-Length: %d" % len(body), b"Connection: close"]
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


class HostNamesTest(ServerTestCase):
    """One service listening on 127.0.0.1 at a port that is not 9990."""

    def setup_url(self):
        status, _, raw = self.srv.request("POST", self.srv.with_token("/api/server/setup"), {})
        self.assertEqual(status, 200)
        return json.loads(raw)["register_url"]

    def test_host_table_and_nothing_remembered(self):
        port = self.srv.port
        own = "http://127.0.0.1:%d/register-identity?code=" % port
        cases = [
            # (Host, method, path, version, status, body or None)
            (None, "GET", "/health", b"1.0", 200, None),
            ("127.0.0.1:%d" % port, "GET", "/health", b"1.1", 200, None),
            ("localhost:%d" % port, "GET", "/health", b"1.1", 200, None),
            ("[::1]:%d" % port, "GET", "/health", b"1.1", 200, None),
            ("attacker.example", "POST", "/api/auth/init", b"1.1", 421,
             b'{"error":"Misdirected request"}\n'),
            ("attacker.example:%d" % port, "POST", "/api/auth/init", b"1.1", 421,
             b'{"error":"Misdirected request"}\n'),
            ("attacker.example:%d" % port, "GET", "/register-server?code=c&server=s", b"1.1", 421,
             b"Misdirected request\n"),
            ("127.0.0.1:9990", "GET", "/register-identity?code=c&type=server&id=x", b"1.1", 421,
             b"Misdirected request\n"),
            (None, "POST", "/api/auth/init", b"1.1", 400, b'{"error":"Invalid Host header"}\n'),
        ]
        for host, method, path, version, want, want_body in cases:
            with self.subTest(host=host, path=path, version=version):
                body = INIT_BODY if method == "POST" else b""
                status, headers, got = exchange(port, raw_request(method, path, host, version, body))
                self.assertEqual(status, want, got)
                if want_body is not None:
                    self.assertEqual(got, want_body)
                # Whatever was refused left nothing behind: URLs still name the service.
                self.assertTrue(self.setup_url().startswith(own))
        self.assertNotIn("attacker", self.srv.audit_log())

    def test_urls_name_the_port_listened_on(self):
        port = self.srv.port
        # Nothing remembered yet: the listen address and its port, not 9990.
        self.assertTrue(self.setup_url().startswith(
            "http://127.0.0.1:%d/register-identity?code=" % port))
        # A start without a Host (HTTP/1.0) names the listen address too.
        status, _, raw = exchange(port, raw_request("POST", "/api/auth/init", None, b"1.0", INIT_BODY))
        self.assertEqual(status, 200, raw)
        answer = json.loads(raw)
        self.assertEqual(answer["verify_url"], "http://127.0.0.1:%d/verify/%s?user=%s" % (
            port, answer["code"], USER))
        # The verification URL opens the page.
        status, _, page = self.srv.request("GET", answer["verify_url"][len("http://127.0.0.1:%d" % port):])
        self.assertEqual(status, 200)
        self.assertIn(answer["code"].encode(), page)


class ExternalURLTest(ServerTestCase):
    """Behind a proxy: the external URL's host is a name of the service, and
    the URLs handed out use the external URL."""

    server_args = ("--external-url", "https://kvx.example.com")

    def test_proxy_host_is_served_and_urls_use_the_external_url(self):
        status, _, raw = self.srv.request("POST", "/api/auth/init", body=INIT_BODY,
                                          headers={"Host": "kvx.example.com"})
        self.assertEqual(status, 200, raw)
        answer = json.loads(raw)
        self.assertEqual(answer["verify_url"], "https://kvx.example.com/verify/%s?user=%s" % (
            answer["code"], USER))
        status, _, raw = self.srv.request("POST", self.srv.with_token("/api/server/setup"), {})
        self.assertTrue(json.loads(raw)["register_url"].startswith(
            "https://kvx.example.com/register-identity?code="))
        status, _, _ = self.srv.request("GET", "/health", headers={"Host": "kvx.example.com:8080"})
        self.assertEqual(status, 421)


if __name__ == "__main__":
    unittest.main()
