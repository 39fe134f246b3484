"""A relying server for end-to-end tests: a real HTTP listener on loopback that
records the authentication callbacks it receives and answers them as told.

    rs = RelyingServer()            # answers 200
    rs.answer = 500                 # or 204, or None: hold the request unanswered
    ... rs.addr is "127.0.0.1:PORT", the server address to give the service ...
    cb = rs.wait_callback()         # the next callback: .path, .headers, .body, .json()
    rs.stop()                       # also releases every held request

A held request stays open without an answer until stop() (or release()) is
called, so the service's own time limit decides when it gives up.

Every callback body is checked against the API description (docs/openapi.json):
wait_callback() raises apidoc.AnswerDrift for one it does not describe.
"""

import http.server
import json
import queue
import threading

from apidoc import AnswerDrift, check_callback


class Callback:
    def __init__(self, path, headers, body):
        self.path = path
        self.headers = headers
        self.body = body
        try:
            check_callback(body)
            self.drift = None
        except AnswerDrift as e:
            self.drift = e

    def json(self):
        return json.loads(self.body)


class RelyingServer:
    def __init__(self, answer=200):
        self.answer = answer
        self.callbacks = queue.Queue()
        self._release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                answer = outer.answer
                outer.callbacks.put(Callback(self.path, self.headers, body))
                if answer is None:
                    outer._release.wait()
                    self.close_connection = True
                    return
                self.send_response(answer)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self.addr = "127.0.0.1:%d" % self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def wait_callback(self, timeout=30):
        """The next callback received (raises queue.Empty when none comes, and
        apidoc.AnswerDrift when its body is not the described one)."""
        cb = self.callbacks.get(timeout=timeout)
        if cb.drift is not None:
            raise cb.drift
        return cb

    def no_callback(self):
        """True when no callback is waiting to be taken."""
        return self.callbacks.empty()

    def release(self):
        self._release.set()

    def stop(self):
        self.release()
        self._httpd.shutdown()
        self._httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
