"""/api/generate against the argon2 command, round by round.

Starts `kvx41 --web internal` on a free loopback port and, in each round,
runs both one after the other (alternating which goes first):

  kvx41    POST /api/generate for a 27-word KVX-41 wallet, timed from
           sending the request to the whole answer; CPU time is the
           service's (all its threads, from /proc/PID/stat);
  argon2   Debian's argon2 command with the same cost (-id -t 8 -k 262144
           -p 4 -l 64), the password on its standard input; CPU time from
           the child's resource usage.

Prints the medians, the ratios kvx41 / argon2 of the medians (wall and CPU)
and the service's peak resident memory (VmHWM).

Usage: generate_bench.py KVX41_BINARY [ROUNDS]
"""

import http.client
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SECRET = "benchmark master secret"
PASSPHRASE = "and its passphrase"
ARGON2 = ["/usr/bin/argon2", "kvx41-benchmark-salt-32-bytes!!!", "-id", "-t", "8",
          "-k", "262144", "-p", "4", "-l", "64", "-r"]
TOKEN_MARK = "🔐 Access token: "
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def start(binary, workdir):
    port = free_port()
    err = open(os.path.join(workdir, "stderr.txt"), "w+")
    proc = subprocess.Popen([binary, "--web", "internal", "--listen", "127.0.0.1:%d" % port],
                            cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=err)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        err.seek(0)
        text = err.read()
        if TOKEN_MARK in text:
            token = text.split(TOKEN_MARK, 1)[1].split()[0]
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return proc, port, token
            except OSError:
                pass
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    proc.kill()
    raise RuntimeError("kvx41 did not start:\n" + text)


def generate(port, token):
    body = json.dumps({"secret": SECRET, "passphrase": PASSPHRASE, "mode": 0,
                       "wordCount": 27})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    t = time.perf_counter()
    conn.request("POST", "/api/generate", body,
                 {"Content-Type": "application/json", "X-Access-Token": token})
    resp = conn.getresponse()
    raw = resp.read()
    wall = time.perf_counter() - t
    conn.close()
    answer = json.loads(raw)
    if resp.status != 200 or not answer.get("success"):
        raise RuntimeError("/api/generate failed: %d %r" % (resp.status, raw))
    if len(answer["result"].split()) != 27:
        raise RuntimeError("/api/generate: not 27 words: %r" % raw)
    return wall


def argon2_cli():
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    out = subprocess.run(ARGON2, input=(SECRET + PASSPHRASE).encode(), capture_output=True,
                         check=True).stdout
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if len(out.strip()) != 128:
        raise RuntimeError("argon2 command: unexpected output %r" % out)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_maxrss / 1024


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory(prefix="kvx-generate-bench.") as workdir:
        proc, port, token = start(binary, workdir)
        try:
            ours_wall, ours_cpu, cli_wall, cli_cpu = [], [], [], []
            cli_peak = 0.0
            generate(port, token)  # warm-up: lane threads, word lists, first huge pages
            for i in range(rounds):
                def ours():
                    cpu = service_cpu(proc.pid)
                    ours_wall.append(generate(port, token))
                    ours_cpu.append(service_cpu(proc.pid) - cpu)

                def theirs():
                    nonlocal cli_peak
                    wall, cpu, peak = argon2_cli()
                    cli_wall.append(wall)
                    cli_cpu.append(cpu)
                    cli_peak = max(cli_peak, peak)

                for step in ((ours, theirs) if i % 2 == 0 else (theirs, ours)):
                    step()
            peak = peak_mib(proc.pid)
        finally:
            proc.terminate()
            proc.wait(30)

    med = statistics.median

    def row(name, values):
        print("  %-36s %8.1f ms  (min %8.1f, max %8.1f)"
              % (name, med(values) * 1000, min(values) * 1000, max(values) * 1000))

    wall_ratio = med(ours_wall) / med(cli_wall)
    cpu_ratio = med(ours_cpu) / med(cli_cpu)
    print("/api/generate (27 words) vs argon2 -id -t 8 -k 262144 -p 4, medians of %d rounds "
          "(load average %s)" % (rounds, "%.2f %.2f %.2f" % os.getloadavg()))
    print(" wall time:")
    row("kvx41 POST /api/generate", ours_wall)
    row("argon2 command", cli_wall)
    print("  %-36s %8.3f     (target <= 0.45: %s)"
          % ("ratio kvx41 / argon2", wall_ratio, "met" if wall_ratio <= 0.45 else "NOT met"))
    print(" CPU time:")
    row("kvx41 service, all threads", ours_cpu)
    row("argon2 command", cli_cpu)
    print("  %-36s %8.3f" % ("ratio kvx41 / argon2", cpu_ratio))
    print(" peak resident memory: kvx41 service %.0f MiB (target <= 260 MiB: %s), "
          "argon2 command %.0f MiB" % (peak, "met" if peak <= 260 else "NOT met", cli_peak))
    return 0


if __name__ == "__main__":
    sys.exit(main())
