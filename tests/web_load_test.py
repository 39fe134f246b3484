"""The service under more memory-hard requests than it may run at once: the
derivation gate lets one run per CPU, queues the rest in arrival order and
refuses beyond its queue with 503 and Retry-After; no connection closes
without an answer, memory stays within the gate's budget, /health answers
throughout, and every derivation that waited in the queue still delivers
(the answer limit runs from the start of the answer: a handler that takes
longer than it is shown by the server poll's full-length wait).

The service runs on one CPU (taskset), so its gate has one slot and a queue
of 16: of 32 parallel requests 17 are answered with their words and 15 are
refused at once, and the last one admitted waits behind 16 derivations."""

import json
import os
import threading
import time
import unittest

from kvxweb import start_server

SLOTS = 1
QUEUE = 16 * SLOTS
WALLET_MIB = 256
PARALLEL = 32


def rss_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


class DerivationGateLoadTest(unittest.TestCase):
    def test_parallel_wallets_are_all_answered_within_the_memory_budget(self):
        cpu = min(os.sched_getaffinity(0))
        srv = start_server(prefix=["taskset", "-c", str(cpu)])
        self.addCleanup(srv.stop)
        idle_kib = rss_kib(srv.proc.pid, "VmRSS")

        results = [None] * PARALLEL

        def generate(i):
            sent = time.monotonic()
            try:
                # The client waits as long as the queue does; the service
                # must not close the connection without an answer.
                status, headers, raw = srv.request(
                    "POST", srv.with_token("/api/generate"), timeout=600,
                    body={"secret": "load test secret %d" % i, "mode": 0, "wordCount": 12})
                results[i] = (status, headers.get("Retry-After"), raw, time.monotonic() - sent)
            except Exception as e:  # a closed connection lands here
                results[i] = ("lost", None, repr(e).encode(), time.monotonic() - sent)

        health = []
        done = threading.Event()

        def poll_health():
            while not done.is_set():
                start = time.monotonic()
                status, _, _ = srv.request("GET", "/health", timeout=30)
                health.append((status, time.monotonic() - start))
                done.wait(0.2)

        poller = threading.Thread(target=poll_health)
        poller.start()
        clients = [threading.Thread(target=generate, args=(i,)) for i in range(PARALLEL)]
        for c in clients:
            c.start()
        for c in clients:
            c.join()
        done.set()
        poller.join()

        lost = [r for r in results if r[0] not in (200, 503)]
        self.assertEqual(lost, [])
        served = [r for r in results if r[0] == 200]
        refused = [r for r in results if r[0] == 503]
        # All arrive within the first derivation: one runs, the queue fills.
        self.assertGreaterEqual(len(served), SLOTS + QUEUE)
        self.assertTrue(refused)
        for status, retry_after, raw, _ in served:
            answer = json.loads(raw)
            self.assertTrue(answer["success"], answer)
            self.assertEqual(len(answer["result"].split(" ")), 12)
        for status, retry_after, raw, _ in refused:
            self.assertEqual(json.loads(raw), {"error": "Too many derivations waiting - please retry later"})
            self.assertTrue(retry_after and int(retry_after) >= 1, retry_after)

        # The last request admitted waited behind all the others, and its
        # answer still arrived.
        slowest = max(r[3] for r in served)

        peak_kib = rss_kib(srv.proc.pid, "VmHWM")
        budget_kib = idle_kib + SLOTS * WALLET_MIB * 1024 + 64 * 1024
        self.assertLessEqual(peak_kib, budget_kib, "peak RSS %d KiB" % peak_kib)

        self.assertTrue(health)
        self.assertTrue(all(status == 200 for status, _ in health), health)
        # Within half a second, but for the odd poll of a test machine that
        # is itself overloaded (the client shares its CPUs).
        latencies = sorted(t for _, t in health)
        self.assertLess(latencies[int(0.99 * (len(latencies) - 1))], 0.5, latencies[-10:])
        self.assertLess(latencies[-1], 2.0, latencies[-10:])
        print("\nload: %d served, %d refused, slowest %.1f s, peak RSS %d MiB, /health max %.3f s"
              % (len(served), len(refused), slowest, peak_kib // 1024, latencies[-1]))


if __name__ == "__main__":
    unittest.main()
