#!/usr/bin/env python3
"""A complete relying server for the KVX-41 web service.

It registers itself with the service once (setup), keeps its key material in
a file only its owner can read, reports with heartbeats, and lets users log
in: the service's owner approves each login on the verification page, and
the outcome arrives on this program's own callback listener (or, when the
callback cannot be delivered, by polling).

Python's standard library only; python3-cryptography checks the Ed25519 key
pair the service hands out.
"""

import argparse
import base64
import http.server
import json
import os
import queue
import signal
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HELP = """\
commands:
  setup        register this relying server with the service: prints the
               register URL, which the service's owner opens in a browser to
               register the server; waits for that (the setup code lives 24
               hours); fetches the bootstrap token, bootstraps, checks the
               Ed25519 key pair, writes the state file (mode 0600) and sends
               the first heartbeat
  login USER   log USER in (firstname.lastname:word1-word2-word3.zorv):
               prints the verification URL, which the service's owner opens
               in the browser where they opened the service's access URL, and
               approves; the outcome arrives on this program's callback
               listener at /auth-callback/<code>, or by polling when the
               service cannot reach the listener. Exit status 0 when approved
  heartbeat    keep the registration alive (once, or every --every seconds)
  bootstrap    fetch the key material again with the stored bootstrap token

The access token (--token or KVX41_TOKEN) is the one the service prints at
start; only setup needs it. An approval proves that the service's owner, who
holds the access token or its browser session, approved this login for USER;
see docs/relying-servers.md.

exit status: 0 success, 1 refused or failed, 2 usage, 130 interrupted"""

DEFAULT_SERVICE = "http://127.0.0.1:9990"
DEFAULT_STATE = "relying-server.json"
POLL_EVERY = 2.0          # seconds between result polls while no callback came
MAX_RETRY_AFTER = 60      # never wait longer than this on one Retry-After
MAX_BUSY_RETRIES = 10     # 503 answers in a row before giving up


class Refused(Exception):
    """The service refused a request, or a step failed; the text says why."""


# Clear words for the refusals the service can give, by answer text.
ADVICE = {
    "Unauthorized": "the access token is wrong or missing: pass the token the service printed "
                    "at start (--token or KVX41_TOKEN)",
    "Misdirected request": "the service does not answer to this host name: use the address "
                           "it printed at start in --service",
    "Cross-origin request refused": "the service refused a request that looked like it came "
                                    "from another site's page",
    "Invalid server address": "the callback address must be host[:port] (--listen)",
    "Invalid username": "the user name is too long or holds control characters",
    "Username must be in format: firstname.lastname:word1-word2-word3.zorv":
        "the user name must look like firstname.lastname:word1-word2-word3.zorv",
    "Server not found": "the service does not know this server: run setup again",
    "Invalid token": "the bootstrap token is not the server's: run setup again",
    "Token expired": "the bootstrap token has expired (365 days): run setup again",
    "Failed to save registrations": "the service could not save its registrations (disk "
                                    "full or not writable); ask its owner, then try again",
    "Internal server error": "the service failed; try again",
}


class Service:
    """JSON calls to the service, with retries where the service asks for them."""

    def __init__(self, base, token=None, trace=False):
        self.base = base.rstrip("/")
        self.token = token
        self.trace = trace

    def call(self, method, path, body=None, token=False, timeout=40):
        """The answer's status and JSON value; a refusal raises Refused."""
        for attempt in range(MAX_BUSY_RETRIES + 1):
            status, headers, value = self._send(method, path, body, token, timeout)
            if status == 503 and attempt < MAX_BUSY_RETRIES:
                wait = retry_after(headers)
                say("⏳ the service is busy; trying again in %d s" % wait)
                time.sleep(wait)
                continue
            if status >= 400:
                raise Refused(refusal_text(path, status, value))
            return status, value
        raise Refused("%s: the service stayed busy; try again later" % path)

    def _send(self, method, path, body, token, timeout):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            if not self.token:
                raise Refused("this step needs the service's access token (--token or "
                              "KVX41_TOKEN)")
            req.add_header("X-Access-Token", self.token)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                status, headers, raw = resp.status, resp.headers, resp.read()
        except urllib.error.HTTPError as e:
            status, headers, raw = e.code, e.headers, e.read()
        except (urllib.error.URLError, OSError) as e:
            raise Refused("cannot reach the service at %s: %s" % (self.base, reason_of(e)))
        ctype = headers.get("Content-Type", "")
        if self.trace:
            trace({"method": method, "path": path, "status": status, "content_type": ctype,
                   "body": raw.decode("utf-8", "replace")})
        value = None
        if ctype.startswith("application/json"):
            try:
                value = json.loads(raw)
            except ValueError:
                raise Refused("%s: the service answered %d with broken JSON" % (path, status))
        return status, headers, value


def reason_of(e):
    return str(getattr(e, "reason", None) or e)


def retry_after(headers):
    try:
        return max(1, min(MAX_RETRY_AFTER, int(headers.get("Retry-After", "1"))))
    except ValueError:
        return 1


def refusal_text(path, status, value):
    error = value.get("error") if isinstance(value, dict) else None
    if error is None:
        return "%s: the service answered %d" % (path, status)
    advice = ADVICE.get(error)
    return "%s: %s (%d)%s" % (path, error, status, " - " + advice if advice else "")


def say(text):
    print(text, flush=True)


def complain(text):
    print(text, file=sys.stderr, flush=True)


def trace(record):
    print(json.dumps(record), file=sys.stderr, flush=True)


# ---------------------------------------------------------------- state file


def write_state(path, state):
    """Writes the state file atomically, readable by its owner only (0600)."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".relying-", dir=directory)
    try:
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=2)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def read_state(path):
    try:
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
    except FileNotFoundError:
        raise Refused("no state file %s: run setup first" % path)
    except ValueError:
        raise Refused("the state file %s is damaged: run setup again" % path)
    if os.stat(path).st_mode & 0o077:
        say("⚠️  %s can be read by others; it holds private keys: chmod 600 it" % path)
    return state


# ---------------------------------------------------------------- setup


def check_ed25519(private_b64, public_b64):
    """Signs a message with the bootstrapped private key and checks the
    signature with the public key of the registration result."""
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric import ed25519

    private = base64.b64decode(private_b64)
    public = base64.b64decode(public_b64)
    if len(private) != 64 or private[32:] != public:
        raise Refused("the bootstrapped Ed25519 key does not match the registered public key")
    message = b"relying-server key check " + os.urandom(16)
    signature = ed25519.Ed25519PrivateKey.from_private_bytes(private[:32]).sign(message)
    try:
        ed25519.Ed25519PublicKey.from_public_bytes(public).verify(signature, message)
    except InvalidSignature:
        raise Refused("the Ed25519 signature does not verify with the registered public key")


def wait_for_registration(svc, code):
    """Long-polls until the owner registers the server; the result."""
    while True:
        try:
            _, answer = svc.call("POST", "/api/server/poll", {"code": code}, timeout=45)
        except Refused as e:
            # A poll that waited its full 30 s may end as a closed connection.
            if "cannot reach" not in str(e):
                raise
            time.sleep(1)
            continue
        if isinstance(answer, dict) and "server_id" in answer:
            return answer
        status = answer.get("status") if isinstance(answer, dict) else None
        if status == "pending":
            continue
        raise Refused("the setup code ended before the server was registered (%s): run setup "
                      "again" % (status or "expired while waiting"))


def bootstrap(svc, server_id, token):
    _, keys = svc.call("POST", "/api/server/bootstrap",
                       {"server_id": server_id, "bootstrap_token": token})
    return keys


def heartbeat(svc, server_id):
    _, answer = svc.call("POST", "/api/server/heartbeat", {"server_id": server_id})
    say("💓 heartbeat sent; the registration is kept until %s" % answer["expires_at"])


def cmd_setup(args, svc):
    _, setup = svc.call("POST", "/api/server/setup", {}, token=True)
    say("🔗 Open this URL in a browser and register the server (valid 24 hours):")
    say(setup["register_url"])
    say("⏳ waiting for the registration ...")
    result = wait_for_registration(svc, setup["code"])
    server_id = result["server_id"]
    say("✅ registered: server %s, fingerprint %s%s" % (
        server_id, result["fingerprint"],
        ", device " + result["device_name"] if result.get("device_name") else ""))

    _, token = svc.call("GET", "/api/server/token?server_id=" + urllib.parse.quote(server_id),
                        token=True)
    keys = bootstrap(svc, server_id, token["bootstrap_token"])
    if keys["fingerprint"] != result["fingerprint"]:
        raise Refused("the bootstrap answered another server's fingerprint")
    if result.get("ed25519_public") and keys.get("ed25519_private"):
        check_ed25519(keys["ed25519_private"], result["ed25519_public"])
        say("✅ Ed25519 key pair checked: a signature by the bootstrapped key verifies with "
            "the registered public key")
    else:
        say("⚠️  no Ed25519 key material (a server registered from a master secret)")

    write_state(args.state, {
        "service": svc.base, "server_id": server_id, "fingerprint": result["fingerprint"],
        "device_name": result.get("device_name", ""),
        "bootstrap_token": token["bootstrap_token"], "token_expires_at": token["expires_at"],
        "keys": {k: keys.get(k) for k in ("dilithium_public", "dilithium_private",
                                          "ed25519_public", "ed25519_private", "pepper",
                                          "master_mnemonic")},
    })
    say("🔐 key material written to %s (mode 0600)" % args.state)
    heartbeat(svc, server_id)
    return 0


def cmd_bootstrap(args, svc):
    state = read_state(args.state)
    keys = bootstrap(svc, state["server_id"], state["bootstrap_token"])
    state["keys"] = {k: keys.get(k) for k in state["keys"]}
    write_state(args.state, state)
    say("✅ key material fetched again into %s" % args.state)
    return 0


def cmd_heartbeat(args, svc):
    state = read_state(args.state)
    while True:
        heartbeat(svc, state["server_id"])
        if not args.every:
            return 0
        time.sleep(args.every)


# ---------------------------------------------------------------- login


class CallbackListener:
    """The relying server's own HTTP listener for /auth-callback/<code>."""

    def __init__(self, listen, trace_on):
        host, _, port = listen.rpartition(":")
        self.outcomes = queue.Queue()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = min(int(self.headers.get("Content-Length") or 0), 64 << 10)
                body = self.rfile.read(length)
                if trace_on:
                    trace({"callback": self.path, "body": body.decode("utf-8", "replace")})
                prefix = "/auth-callback/"
                if not self.path.startswith(prefix):
                    self.send_error(404)
                    return
                try:
                    value = json.loads(body)
                except ValueError:
                    self.send_error(400)
                    return
                outer.outcomes.put((self.path[len(prefix):], value))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host.strip("[]") or "127.0.0.1",
                                                      int(port or 0)), Handler)
        self.httpd.daemon_threads = True
        bound_host, bound_port = self.httpd.server_address[:2]
        self.addr = ("[%s]:%d" if ":" in bound_host else "%s:%d") % (bound_host, bound_port)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def wait_for_outcome(svc, listener, code, user, deadline):
    """("callback", value), ("poll", value) or (None, why)."""
    while time.monotonic() < deadline:
        try:
            got_code, value = listener.outcomes.get(
                timeout=min(POLL_EVERY, max(0.0, deadline - time.monotonic())))
            if got_code == code and value.get("code") == code and value.get("username") == user:
                return "callback", value
            say("⚠️  ignored a callback for another authentication")
            continue
        except queue.Empty:
            pass
        _, answer = svc.call("GET", "/api/auth/result?code=" + code)
        if answer["status"] == "approved":
            return "poll", answer
        if answer["status"] == "expired":
            return None, "the authentication expired or was cancelled"
    return None, "not approved in time"


def cmd_login(args, svc):
    state = read_state(args.state)
    listener = CallbackListener(args.listen, args.trace)
    code = None
    try:
        _, start = svc.call("POST", "/api/auth/init", {
            "username": args.user, "server_addr": listener.addr,
            "server_id": state["server_id"]})
        code = start["code"]
        say("🔗 The service's owner opens this URL in the browser where they opened the "
            "service's access URL, and approves (valid %d s):" % start["expires_in"])
        say(start["verify_url"])
        timeout = min(args.timeout or start["expires_in"], start["expires_in"])
        how, value = wait_for_outcome(svc, listener, code, args.user,
                                      time.monotonic() + timeout)
        if how is None:
            svc.call("POST", "/api/auth/cancel", {"code": code})
            code = None
            complain("❌ %s was not logged in: %s" % (args.user, value))
            return 1
        code = None
        say("✅ %s approved by the service's owner (%s)" % (
            value["username"], "callback" if how == "callback" else "result poll"))
        if value.get("pepper"):
            say("🔑 legacy secret form: the user's pepper arrived (%d bytes); compare it with "
                "the pepper you keep for this user" % (len(value["pepper"]) // 2))
        return 0
    except KeyboardInterrupt:
        if code is not None:
            try:
                svc.call("POST", "/api/auth/cancel", {"code": code})
            except Refused:
                pass
        say("⚠️  interrupted: the authentication was cancelled")
        return 130
    finally:
        listener.close()


# ---------------------------------------------------------------- main


def parse(argv):
    p = argparse.ArgumentParser(
        prog="relying_server.py", description=__doc__.split("\n\n")[0],
        epilog=HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--service", default=DEFAULT_SERVICE,
                   help="the service's base URL (default %(default)s)")
    p.add_argument("--token", default=os.environ.get("KVX41_TOKEN"),
                   help="the service's access token (default: $KVX41_TOKEN)")
    p.add_argument("--state", default=DEFAULT_STATE,
                   help="the state file with the key material (default %(default)s)")
    p.add_argument("--listen", default="127.0.0.1:0",
                   help="host:port of the callback listener; port 0 picks a free one "
                        "(default %(default)s)")
    p.add_argument("--trace", action="store_true",
                   help="print every exchange with the service and every callback as one "
                        "JSON line on standard error")
    sub = p.add_subparsers(dest="command", required=True, metavar="command")
    sub.add_parser("setup", help="register with the service and bootstrap")
    login = sub.add_parser("login", help="log a user in")
    login.add_argument("user")
    login.add_argument("--timeout", type=int, default=0,
                       help="seconds to wait for the approval (default: until it expires)")
    hb = sub.add_parser("heartbeat", help="keep the registration alive")
    hb.add_argument("--every", type=int, default=0, help="repeat every N seconds")
    sub.add_parser("bootstrap", help="fetch the key material again")
    return p.parse_args(argv)


def main(argv=None):
    args = parse(sys.argv[1:] if argv is None else argv)
    # SIGTERM ends the program like Ctrl-C: a pending login is cancelled.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    svc = Service(args.service, args.token, args.trace)
    commands = {"setup": cmd_setup, "login": cmd_login, "heartbeat": cmd_heartbeat,
                "bootstrap": cmd_bootstrap}
    try:
        return commands[args.command](args, svc)
    except Refused as e:
        complain("❌ %s" % e)
        return 1
    except KeyboardInterrupt:
        say("⚠️  interrupted")
        return 130


if __name__ == "__main__":
    sys.exit(main())
