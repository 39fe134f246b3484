"""End-to-end tests of the main page, the static files and the audit file.

Runs the real kvx41 web service on a loopback port (tests/kvxweb.py).
"""

import os
import re
import shutil
import stat
import tempfile
import unittest

from kvxweb import ServerTestCase

SOURCE_DIR = os.environ.get("KVX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
FRONTEND = os.path.join(SOURCE_DIR, "cmd", "kvx41", "frontend")

ALLOWED_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%?"
TIMEZONES = ("Phnom Penh, Ho Chi Minh, Kuala Lumpur, Singapore, Jakarta, Hong Kong, Taipei, "
             "Manila, Shanghai, Seoul, Tokyo, Perth, Sydney, Kolkata, Dhaka, Karachi, Dubai, "
             "Riyadh, Nairobi, Istanbul, Moscow, Helsinki, Athens, Berlin, Paris, London, "
             "Reykjavik, Accra, Sao Paulo, Buenos Aires, New York, Toronto, Chicago, Denver, "
             "Los Angeles, Honolulu")
NOT_FOUND = b"404 page not found\n"
PLAIN = "text/plain; charset=utf-8"
API_LINE = re.compile(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)\] API: (.*) - Status: (\d+)$")


def source(name):
    with open(os.path.join(FRONTEND, name), "rb") as f:
        return f.read()


def filled_main_page(page, token):
    """The main page as the service must serve it: plain replacement, in order."""
    text = page.decode("utf-8")
    for mark, value in (("{{TOKEN}}", token), ("{{VERSION}}", "2.0.0"),
                        ("{{ALLOWED_CHARS}}", ALLOWED_CHARS), ("{{TIMEZONES}}", TIMEZONES)):
        text = text.replace(mark, value)
    return text.encode("utf-8")


def follow(srv, path, limit=5):
    """GETs path, following redirects within the service; returns the last answer."""
    for _ in range(limit):
        status, headers, body = srv.request("GET", path)
        if status not in (301, 302, 307, 308):
            return status, headers, body
        path = headers.get("Location")
    raise AssertionError("too many redirects for " + path)


class BuiltInPagesTest(ServerTestCase):
    def test_main_page_has_all_placeholders_filled(self):
        page = source("kvx.html")
        self.assertGreaterEqual(page.count(b"{{TOKEN}}"), 2, "fixture: the token mark occurs twice")
        status, headers, body = self.srv.request("GET", self.srv.with_token("/"))
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(headers.get("Cache-Control"), "no-store")  # it carries the token
        self.assertEqual(body, filled_main_page(page, self.srv.token))
        # Any method gets the page; the token may also come as a header.
        status, _, body = self.srv.request("POST", "/", headers={"X-Access-Token": self.srv.token})
        self.assertEqual((status, body), (200, filled_main_page(page, self.srv.token)))

    def test_main_page_needs_the_token(self):
        for path, headers in (("/", {}), ("/?token=", {}), ("/?token=" + "0" * 64, {}),
                              ("/", {"X-Access-Token": "nope"})):
            with self.subTest(path=path, headers=headers):
                status, hdrs, body = self.srv.request("GET", path, headers=headers)
                self.assertEqual(status, 401)
                self.assertEqual(hdrs.get("Content-Type"), "application/json")
                self.assertEqual(body, b'{"error":"Unauthorized"}\n')

    def test_other_paths_are_not_found(self):
        for path in ("/index.html", "/favicon.ico", self.srv.with_token("/index.html"),
                     "/static/", "/static/missing.css", "/static/nope/", "/static/KVX.CSS"):
            with self.subTest(path=path):
                status, headers, body = self.srv.request("GET", path)
                self.assertEqual((status, body), (404, NOT_FOUND))
                self.assertEqual(headers.get("Content-Type"), PLAIN)

    def test_static_files_by_suffix(self):
        cases = (("kvx.css", "text/css"), ("auth.css", "text/css"),
                 ("kvx.js", "application/javascript"), ("register-server.js", "application/javascript"),
                 ("verify.html", "text/plain"), ("kvx.html", "text/plain"))
        for name, ctype in cases:
            with self.subTest(name=name):
                status, headers, body = self.srv.request("GET", "/static/" + name)
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("Content-Type"), ctype)
                # Served raw: template and page marks stay unfilled.
                self.assertEqual(body, source(name))
                self.assertIsNone(headers.get("Cache-Control"))

    def test_paths_leaving_the_static_directory_never_reach_a_file(self):
        for path in ("/static/../x", "/static/../../cmd/kvx41/main.cpp", "/static/..%2fkvx.html",
                     "/static/%2e%2e/kvx.html"):
            with self.subTest(path=path):
                status, _, body = follow(self.srv, path)
                self.assertEqual(status, 404, body)


class AuditFileTest(ServerTestCase):
    server_per_test = True  # the audit file holds only this test's events

    def test_page_requests_are_audited_with_private_modes(self):
        srv = self.srv
        self.assertEqual(srv.request("POST", srv.with_token("/"))[0], 200)
        self.assertEqual(srv.request("GET", "/")[0], 401)
        self.assertEqual(srv.request("GET", "/static/kvx.css")[0], 200)

        events = [m.group(1, 2) for m in map(API_LINE.match, srv.audit_log().splitlines()) if m]
        # The served page is logged as GET whatever the method was; the
        # refusal as it came; static files are not logged.
        self.assertEqual(events, [("GET / from 127.0.0.1", "200"), ("GET / from 127.0.0.1", "401")])
        self.assertTrue(srv.wait_for_stderr("API: GET / from 127.0.0.1 - Status: 200"))

        log_dir = os.path.join(srv.workdir, "log", "kvx41")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(srv.workdir, "log")).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(log_dir).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(log_dir, "audit.log")).st_mode), 0o600)


class DevModeTest(ServerTestCase):
    """--dev serves the frontend from cmd/kvx41/frontend/ under the working directory."""

    server_args = ["--dev"]
    server_per_test = True

    def server_workdir(self):
        self.workdir = tempfile.mkdtemp(prefix="kvxdev-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.frontend = os.path.join(self.workdir, "cmd", "kvx41", "frontend")
        shutil.copytree(FRONTEND, self.frontend)
        with open(os.path.join(self.workdir, "cmd", "kvx41", "private.txt"), "w") as f:
            f.write("outside the frontend")
        return self.workdir

    def write(self, name, data):
        with open(os.path.join(self.frontend, name), "wb") as f:
            f.write(data)

    def test_edits_show_without_restart(self):
        self.write("kvx.html", b"<p>edited {{TOKEN}} {{VERSION}}</p>")
        self.write("kvx.css", b"p { color: red; }")
        self.write("UPPER.JS", b"var x;")

        status, _, body = self.srv.request("GET", self.srv.with_token("/"))
        self.assertEqual((status, body), (200, ("<p>edited %s 2.0.0</p>" % self.srv.token).encode()))
        self.assertEqual(self.srv.request("GET", "/static/kvx.css")[2], b"p { color: red; }")
        self.write("kvx.css", b"p { color: blue; }")
        self.assertEqual(self.srv.request("GET", "/static/kvx.css")[2], b"p { color: blue; }")

        status, headers, body = self.srv.request("GET", "/static/UPPER.JS")
        self.assertEqual((status, headers.get("Content-Type"), body), (200, "text/plain", b"var x;"))

        for path in ("/static/..%2fprivate.txt", "/static/../private.txt"):
            with self.subTest(path=path):
                status, _, body = follow(self.srv, path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"outside the frontend", body)

    def test_missing_main_page_is_a_server_error(self):
        os.remove(os.path.join(self.frontend, "kvx.html"))
        status, headers, body = self.srv.request("GET", self.srv.with_token("/"))
        self.assertEqual(status, 500)
        self.assertEqual(headers.get("Content-Type"), PLAIN)
        self.assertEqual(body, b"Failed to load UI: open cmd/kvx41/frontend/kvx.html: "
                               b"no such file or directory\n")


if __name__ == "__main__":
    unittest.main()
