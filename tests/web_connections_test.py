"""End-to-end test of connection fairness: one client address cannot hold
the service's connections, and a client at another address is served while
the first one's connections stay open. It runs the real kvx41 --web on a
loopback port; other 127.x.y.z source addresses stand for other clients."""

import resource
import socket
import unittest

from kvxweb import ServerTestCase

PER_CLIENT = 64


def raise_descriptor_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))


class ConnectionFairnessTest(ServerTestCase):
    def connect(self, source):
        return socket.create_connection((self.srv.host, self.srv.port), timeout=30,
                                        source_address=(source, 0))

    def health(self, s):
        """Sends GET /health on s; returns the status, or None when the
        server closed the connection instead of answering."""
        request = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.srv.port
        try:
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data or not data.endswith(b"}\n"):
                chunk = s.recv(4096)
                if not chunk:
                    return None
                data += chunk
        except (ConnectionResetError, BrokenPipeError):
            return None
        return int(data.split(b" ", 2)[1])

    def test_one_address_cannot_lock_out_another(self):
        raise_descriptor_limit(4096)
        held, refused = [], []
        try:
            # 1,030 connections from one address, each making one request
            # and then going silent.
            for i in range(1030):
                s = self.connect("127.0.0.1")
                status = self.health(s)
                (held if status == 200 else refused).append(s)
                if i < PER_CLIENT:
                    self.assertEqual(status, 200, "connection %d" % (i + 1))
                elif i == PER_CLIENT:
                    self.assertIsNone(status, "the 65th connection is refused")
            self.assertEqual(len(held), PER_CLIENT)
            # A new client is answered while all of them are still open ...
            with self.connect("127.0.0.2") as other:
                self.assertEqual(self.health(other), 200)
            # ... and they were not closed to make room for it.
            for s in held:
                self.assertEqual(self.health(s), 200)
        finally:
            for s in held + refused:
                s.close()
        # Closed connections give the address its share back: the server
        # counts each close on its own thread, so try until it has.
        for _ in range(200):
            with self.connect("127.0.0.1") as s:
                if self.health(s) == 200:
                    break
        else:
            self.fail("the first address stays locked out after closing its connections")


if __name__ == "__main__":
    unittest.main()
