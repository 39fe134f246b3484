#!/usr/bin/python3
"""Soak of the web service: mixed traffic for a while, then the figures.

    /usr/bin/python3 bench/soak.py build-release/cmd/kvx41/kvx41 [--minutes 10]

Traffic, all at once for the whole run:
  - proof routes (wallet, base mnemonic, identities) from several clients;
  - secret routes (/api/generate, 256 MiB each) from one client more than the
    derivation gate runs at once, so the gate is always full;
  - slow clients that send a request a byte at a time (answered when the
    request is complete in time), clients that never finish their header
    (dropped by the read limit) and keep-alive connections left idle;
  - bad requests: malformed HTTP, oversized headers and bodies, bad JSON,
    wrong methods, unknown paths, missing tokens;
  - /health every 200 ms.

Reports the answers lost (a request that should have been answered but whose
connection closed or stalled; must be 0), the service's RSS at start, at the
end and at its peak, the requests served per kind and /health p50/p99/max.
"""

import argparse
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOKEN_MARK = "🔐 Access token: "


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.lost = []
        self.health = []

    def ok(self, kind):
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1

    def lose(self, kind, why):
        with self.lock:
            self.lost.append((kind, why))


def rss_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def start(binary):
    workdir = tempfile.mkdtemp(prefix="kvx-soak-")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen([binary, "--web", "internal", "--listen", "127.0.0.1:%d" % port],
                            cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=dict(os.environ, TERM="dumb"))
    token = None
    for raw in iter(proc.stderr.readline, b""):
        line = raw.decode("utf-8", "replace")
        if TOKEN_MARK in line:
            token = line.split(TOKEN_MARK, 1)[1].strip()
            break
    if token is None:
        raise SystemExit("kvx41 did not start")
    # Keep reading standard error so the service never blocks on it.
    threading.Thread(target=lambda: [None for _ in iter(proc.stderr.readline, b"")],
                     daemon=True).start()
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    return proc, port, token, workdir


def request(port, method, path, body=None, headers=None, timeout=600):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        data = json.dumps(body).encode() if body is not None and not isinstance(body, bytes) else body
        conn.request(method, path, body=data, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def answered(stats, kind, fn, want):
    """Runs one request that must be answered with a status in `want`."""
    try:
        status, _ = fn()
    except Exception as e:  # closed, reset or stalled: an answer lost
        stats.lose(kind, repr(e))
        return
    if status in want:
        stats.ok(kind)
    else:
        stats.lose(kind, "status %d" % status)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--minutes", type=float, default=10)
    args = ap.parse_args()

    proc, port, token, workdir = start(args.binary)
    q = "?token=" + token
    stats = Stats()
    stop = threading.Event()
    end = time.monotonic() + args.minutes * 60
    slots = len(os.sched_getaffinity(proc.pid))

    def proof_client(seed):
        rnd = random.Random(seed)
        while not stop.is_set():
            proof = "%064x" % rnd.getrandbits(256)
            answered(stats, "proof", lambda: request(port, "POST", "/api/generate-with-proof" + q, {
                "proof": proof, "mode": rnd.choice([0, 1]), "wordCount": 24}), {200})
            answered(stats, "proof", lambda: request(
                port, "POST", "/api/get-base-mnemonic-with-proof" + q, {"proof": proof}), {200})
            answered(stats, "proof", lambda: request(
                port, "POST", "/api/identity/from-mnemonic" + q,
                {"index": rnd.randint(1, 9999999)}), {200})

    def secret_client(seed):
        n = 0
        while not stop.is_set():
            n += 1
            answered(stats, "secret", lambda: request(port, "POST", "/api/generate" + q, {
                "secret": "soak secret %d-%d" % (seed, n), "mode": 0, "wordCount": 12}), {200, 503})

    def slow_client():
        # A whole request, a few bytes at a time, well within the read limit.
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                    request_bytes = (b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                     b"Connection: close\r\n\r\n" % port)
                    for b in request_bytes:
                        s.sendall(bytes([b]))
                        time.sleep(0.1)
                    got = s.recv(4096)
                    if got.startswith(b"HTTP/1.1 200"):
                        stats.ok("slow")
                    else:
                        stats.lose("slow", repr(got[:40]))
            except OSError as e:
                stats.lose("slow", repr(e))

    def never_finishing_client():
        # Half a header, then silence: the read limit must drop it.
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                    s.sendall(b"GET /health HTTP/1.1\r\nHost:")
                    if s.recv(4096) == b"":
                        stats.ok("dropped")
            except OSError:
                stats.ok("dropped")

    def idle_client():
        # One answered request, then an idle keep-alive connection.
        while not stop.is_set():
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=200)
            try:
                conn.request("GET", "/health")
                conn.getresponse().read()
                stats.ok("idle")
                stop.wait(130)
            except Exception as e:
                stats.lose("idle", repr(e))
            finally:
                conn.close()

    def bad_client():
        cases = [
            (lambda: request(port, "POST", "/api/generate-with-proof" + q, b"{not json"), {400}),
            (lambda: request(port, "GET", "/api/generate-with-proof" + q), {405}),
            (lambda: request(port, "POST", "/api/generate-with-proof", {"proof": "00"}), {401}),
            (lambda: request(port, "GET", "/no/such/page"), {404}),
            (lambda: request(port, "GET", "/health", headers={"X-Big": "x" * 20000}), {431}),
            (lambda: request(port, "POST", "/api/generate" + q, b"x" * (2 << 20)), {413}),
        ]
        while not stop.is_set():
            for fn, want in cases:
                answered(stats, "bad", fn, want)
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(b"\x16\x03\x01 garbage\r\n\r\n")
                    if s.recv(4096).startswith(b"HTTP/1.1 400"):
                        stats.ok("bad")
                    else:
                        stats.lose("bad", "malformed request not answered 400")
            except OSError as e:
                stats.lose("bad", repr(e))
            stop.wait(0.5)

    def health_poller():
        while not stop.is_set():
            t = time.monotonic()
            answered(stats, "health", lambda: request(port, "GET", "/health", timeout=30), {200})
            with stats.lock:
                stats.health.append(time.monotonic() - t)
            stop.wait(0.2)

    threads = [threading.Thread(target=proof_client, args=(i,)) for i in range(3)]
    threads += [threading.Thread(target=secret_client, args=(i,)) for i in range(slots + 1)]
    threads += [threading.Thread(target=f) for f in
                (slow_client, never_finishing_client, idle_client, bad_client, health_poller)]
    time.sleep(0.5)
    rss_start = rss_kib(proc.pid)
    for t in threads:
        t.start()
    while time.monotonic() < end and proc.poll() is None:
        time.sleep(1)
    stop.set()
    for t in threads:
        t.join(timeout=700)
    alive = proc.poll() is None
    rss_end, rss_peak = (rss_kib(proc.pid), rss_kib(proc.pid, "VmHWM")) if alive else (0, 0)
    proc.terminate()
    proc.wait()
    shutil.rmtree(workdir, ignore_errors=True)

    health = sorted(stats.health)
    pct = lambda p: health[min(len(health) - 1, int(p * len(health)))] if health else float("nan")
    print("soak: %.1f min, service %s" % (args.minutes, "alive" if alive else "DIED"))
    print("  answers lost:  %d" % len(stats.lost))
    for kind, why in stats.lost[:10]:
        print("    %s: %s" % (kind, why))
    print("  served:        " + ", ".join("%s %d" % kv for kv in sorted(stats.counts.items())))
    print("  RSS:           start %d MiB, end %d MiB, peak %d MiB"
          % (rss_start // 1024, rss_end // 1024, rss_peak // 1024))
    print("  /health:       p50 %.3f s, p99 %.3f s, max %.3f s (%d polls)"
          % (pct(0.5), pct(0.99), health[-1] if health else float("nan"), len(health)))
    return 0 if alive and not stats.lost else 1


if __name__ == "__main__":
    sys.exit(main())
