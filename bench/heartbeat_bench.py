"""Cost of concurrent heartbeats on a large token file.

The service starts on a token file of 1,000 registrations with keys of the
real sizes. Every heartbeat changes one registration and must be in the file
before it is answered. Measured in the same run:

  single       one heartbeat at a time: one whole rewrite of the file each
               (median over 10);
  50 at once   50 heartbeats for 50 servers, released together by a barrier,
               from the release to the last answer (median over the rounds).

The ratio "50 at once / single" is the number of single heartbeats the 50
cost: 50 when every heartbeat rewrites the file on its own, about 2 when the
heartbeats that wait for a write share the next one.

Usage: heartbeat_bench.py KVX41_BINARY [ROUNDS]
"""

import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import kvxweb  # noqa: E402
from tokenfile import token_db, token_text  # noqa: E402

SERVERS = 1000
CONCURRENT = 50


def heartbeat(srv, sid):
    status, _, raw = srv.request("POST", "/api/server/heartbeat", {"server_id": sid}, timeout=120)
    if status != 200:
        raise RuntimeError("heartbeat answered %d: %s" % (status, raw))


def at_once(srv, ids):
    barrier = threading.Barrier(len(ids) + 1)
    errors = []

    def one(sid):
        barrier.wait()
        try:
            heartbeat(srv, sid)
        except Exception as e:  # reported after the round
            errors.append(e)

    threads = [threading.Thread(target=one, args=(sid,)) for sid in ids]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if errors:
        raise errors[0]
    return elapsed


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    os.environ["KVX41_BIN"] = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    workdir = tempfile.mkdtemp(prefix="kvxbench-")
    try:
        db = token_db(SERVERS)
        os.makedirs(os.path.join(workdir, "data", "kvx41"), mode=0o700)
        path = os.path.join(workdir, "data", "kvx41", "tokens.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(token_text(db))
        ids = sorted(db["servers"])
        srv = kvxweb.start_server(workdir=workdir)
        try:
            heartbeat(srv, ids[0])  # warm-up
            size = os.path.getsize(path)
            singles = []
            for sid in ids[:10]:
                start = time.perf_counter()
                heartbeat(srv, sid)
                singles.append(time.perf_counter() - start)
            concurrent = [at_once(srv, ids[r * CONCURRENT:(r + 1) * CONCURRENT])
                          for r in range(rounds)]
        finally:
            srv.stop()
        single = statistics.median(singles)
        burst = statistics.median(concurrent)
        print("token file: %d registrations, %.1f MB" % (SERVERS, size / 1e6))
        print("single heartbeat (one rewrite): median %.3f s" % single)
        print("%d heartbeats at once:           median %.3f s (rounds: %s)" % (
            CONCURRENT, burst, ", ".join("%.3f" % c for c in concurrent)))
        print("ratio %d-at-once / single:       %.1f (%d if each rewrote the file alone)" % (
            CONCURRENT, burst / single, CONCURRENT))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
