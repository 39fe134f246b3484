"""Shared pieces of the terminal-command tests (cli_*_test.py).

Reference derivations computed here with Python's own hashlib and the BIP-39
package, independently of the program:

    proof("secret", "pass", "wallet")       # 32 bytes
    kvx41_wallet("secret", "pass", 27)      # list of words
    bip39_wallet("secret", "pass", 24)
    identity("secret", "pass", 1000)        # dict of the displayed fields

and a session that runs kvx41 with standard input on a fresh pseudo-terminal
(standard output on the same terminal, or in a file) and answers its prompts:

    s = start(self, ["wallet"])             # types the start-up master secret
    s.answer("📏 Word count", "")
    s.secret("🔑 Enter your Master Secret: ", SECRET)
    words = s.read_display(9)               # presses Enter through the batches
    status = s.wait()
"""

import functools
import hashlib
import hmac
import os
import re
import subprocess
import tempfile
import time
import unicodedata

from kvxtest import PtyProcess

SOURCE_DIR = os.environ.get("KVX_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))

# Colours as the terminal writes them.
RESET = "\x1b[0m"
RED = "\x1b[38;5;196m"
GREEN = "\x1b[38;5;46m"
YELLOW = "\x1b[38;5;226m"
BLUE = "\x1b[38;5;39m"
PURPLE = "\x1b[38;5;141m"
CYAN = "\x1b[38;5;51m"
ORANGE = "\x1b[38;5;208m"
DOUBLE_RULE = "═" * 69
USAGE_MARK = "  help        Show this help message"

# Typed at the start-up prompt; the commands ask for their own secret.
STARTUP_SECRET = "start-up secret"

# Escape sequences that stay in the output without ANSI support: the mode tag
# (banner title, display header, identity mode line), the identity output's
# coloured labels and the display's countdown line.
EMBEDDED = re.compile(
    r"\x1b\[38;5;(?:51m\[KVX-41\]|208m\[BIP-39\])\x1b\[0m"
    r"|\x1b\[38;5;51m(?:User Index|Device ID|Mode):\x1b\[0m"
    r"|\x1b\[38;5;226m⏱  Auto-exit in \d+ seconds[^\x1b]*\x1b\[0m")

ANSI = re.compile(r"\x1b[^A-Za-z]*[A-Za-z]")
MASKS = set("█░")


def paint(color, text):
    return color + text + RESET


def _wordlist(name):
    with open(os.path.join(SOURCE_DIR, "pkg", "shared", "wordlists", name + ".txt"),
              encoding="utf-8") as f:
        return f.read().split()


FINGERPRINT = _wordlist("fingerprint")
FIRST_NAMES = _wordlist("firstname")
LAST_NAMES = _wordlist("lastname")


# --- reference derivations -------------------------------------------------

@functools.lru_cache(maxsize=None)
def proof(secret, passphrase, purpose):
    """The terminal proof: both inputs in NFKD, joined, PBKDF2-HMAC-SHA-256."""
    password = (unicodedata.normalize("NFKD", secret)
                + unicodedata.normalize("NFKD", passphrase)).encode()
    return hashlib.pbkdf2_hmac("sha256", password, b"kvx41-%s-v1" % purpose.encode(),
                               600000, 32)


def words_from_entropy(entropy, count):
    """KVX-41 words from entropy: SHAKE256 stream, 4 bytes per word, mixed."""
    stream = hashlib.shake_256(entropy).digest(4 * count)
    words = []
    for i in range(count):
        e = int.from_bytes(stream[4 * i:4 * i + 4], "big")
        words.append(FINGERPRINT[(e ^ ((i * 0x9E3779B1) & 0xFFFFFFFF)) % len(FINGERPRINT)])
    return words


def kvx41_wallet(secret, passphrase, count):
    return words_from_entropy(proof(secret, passphrase, "wallet"), count)


def bip39_wallet(secret, passphrase, count):
    from mnemonic import Mnemonic
    entropy = proof(secret, passphrase, "wallet")[:count * 4 // 3]
    return Mnemonic("english").to_mnemonic(entropy).split()


def identity(secret, passphrase, index):
    """The fields shown for user index or device ID `index`."""
    base = words_from_entropy(proof(secret, passphrase, "base"), 9)
    h = hashlib.sha3_512((" ".join(base) + "|%d" % index).encode()).digest()
    u = [int.from_bytes(h[2 * k:2 * k + 2], "big") for k in range(10)]
    fp = [FINGERPRINT[x % len(FINGERPRINT)] for x in u]
    if index < 1000:
        first = FIRST_NAMES[u[0] % len(FIRST_NAMES)]
        last = LAST_NAMES[u[1] % len(LAST_NAMES)]
        return {
            "full_name": first + "." + last,
            "user_identity": "%s.%s:%s-%s.zorv" % (first.lower(), last.lower(), fp[2], fp[3]),
            "fingerprint": "-".join(fp[2:4]),
            "full_fp": "-".join(fp[2:7]),
        }
    return {
        "full_name": "%s-%s.%s-%s" % tuple(fp[0:4]),
        "user_identity": "%s-%s.%s-%s.zorv" % tuple(fp[0:4]),
        "fingerprint": "-".join(fp[4:8]),
        "full_fp": "-".join(fp[4:10]),
    }


def hkdf_sha256(ikm, salt, info, length):
    """HKDF (RFC 5869) with HMAC-SHA-256; no salt means 32 zero bytes."""
    prk = hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def argon2id(password, salt, passes, memory_kib, lanes, length):
    """Argon2id by Debian's argon2 command. Its salt travels as an argument,
    so it cannot hold a zero byte: callers pick inputs whose salt has none."""
    if b"\0" in salt:
        raise ValueError("salt with a zero byte: choose other test inputs")
    out = subprocess.run(["argon2", salt, "-id", "-t", str(passes), "-k", str(memory_kib),
                          "-p", str(lanes), "-l", str(length), "-r"],
                         input=password, capture_output=True, check=True, timeout=120)
    return bytes.fromhex(out.stdout.decode().strip())


def kvx41_pipeline(secret, passphrase, count, context):
    """Words of the secret-based pipeline (stretch 0): NFKD, HKDF salt from
    every parameter, Argon2id over 256 MiB, HKDF expansion, word selection."""
    s, p = unicodedata.normalize("NFKD", secret), unicodedata.normalize("NFKD", passphrase)
    text = "KVX-41-REPRODUCIBLE-GRAIN|%s|%d|%s|%s|%d" % (s, count, context, p, 0)
    salt = hkdf_sha256(text.encode(), None, b"KVX41-salt-derivation", 32)
    key = argon2id((s + p).encode(), salt, 8, 262144, 4, 64)
    stream = hkdf_sha256(key, salt, b"KVX41-word-derivation", 4 * count)
    words = []
    for i in range(count):
        e = int.from_bytes(stream[4 * i:4 * i + 4], "big")
        words.append(FINGERPRINT[(e ^ ((i * 0x9E3779B1) & 0xFFFFFFFF)) % len(FINGERPRINT)])
    return words


def user_identity_record(secret, passphrase, index):
    """The display record of user `index` drawn from the secret itself
    (version 1, inputs not normalised): names and a two-word fingerprint."""
    password = (secret + passphrase).encode()
    salt = ("kelp-%03d-1" % index).encode()
    h = hashlib.sha3_512(argon2id(password, salt, 1, 65536, 4, 64)
                         + passphrase.encode() + salt).digest()
    first, last = FIRST_NAMES[h[0] % len(FIRST_NAMES)], LAST_NAMES[h[1] % len(LAST_NAMES)]
    salt = ("lanternmoss-%03d-1" % index).encode()
    h = hashlib.sha3_512(argon2id(password, salt, 1, 65536, 4, 64)
                         + passphrase.encode() + ("fp-%d-1" % index).encode()).digest()
    fp = FINGERPRINT[h[0] % len(FINGERPRINT)] + "-" + FINGERPRINT[h[1] % len(FINGERPRINT)]
    return {"identity_index": index, "first_name": first, "last_name": last,
            "full_name": first + "." + last, "user_identity": "%s.%s:%s.zorv" % (first, last, fp),
            "fingerprint": fp, "full_fp": fp, "mode": "kvx41"}


# --- the program on a pseudo-terminal ---------------------------------------

class Session(PtyProcess):
    """kvx41 with standard input on a new pseudo-terminal that is its
    controlling terminal (typed ^C interrupts it); standard output on the same
    terminal or, with to_file, in a file; standard error in a pipe.
    attrs_before holds the terminal's attributes before the program ran.
    expect() moves forward: each match starts after the previous one."""

    def __init__(self, args, term="xterm-256color", to_file=False):
        cwd = tempfile.mkdtemp(prefix="kvx41-")
        self._stdout_path = os.path.join(cwd, "stdout") if to_file else None
        super().__init__(args, env={"TERM": term}, cwd=cwd, stdout_path=self._stdout_path)
        self._own_cwd = self.cwd = cwd
        self._pos = 0

    def output(self):
        """Standard output so far as text, line ends as "\\n"."""
        if self._stdout_path:
            with open(self._stdout_path, "rb") as f:
                raw = f.read()
        else:
            with self._lock:
                raw = bytes(self._out)
        return raw.decode("utf-8", "replace").replace("\r\n", "\n")

    def stderr(self):
        return self.stderr_text()

    def expect(self, text, timeout=30.0):
        """Waits for text after the previous match; returns the output from
        there up to the end of text."""
        deadline = time.monotonic() + timeout
        while True:
            # Ended and drained: what is there now is all there will be.
            done = self.proc.poll() is not None and not self._readers[0].is_alive()
            out = self.output()
            at = out.find(text, self._pos)
            if at >= 0:
                segment = out[self._pos:at + len(text)]
                self._pos = at + len(text)
                return segment
            if done or time.monotonic() > deadline:
                raise AssertionError("%r did not appear; output after the last match:\n%r\n"
                                     "stderr:\n%s" % (text, out[self._pos:], self.stderr()))
            time.sleep(0.01)

    def answer(self, prompt, text):
        """Waits for a prompt and types an answer and Enter."""
        self.expect(prompt)
        self.send(text + "\r")

    def secret(self, prompt, text):
        """Waits for a prompt and the echo to go off, then types text and Enter."""
        self.expect(prompt)
        self.wait_echo(False)
        self.send(text + "\r")

    def read_display(self, batches):
        """Presses Enter through every batch of the interactive display and
        returns the words of each batch screen, in order. Each screen must show
        exactly its own three positions unmasked."""
        words = []
        for b in range(batches):
            self.expect("- Batch %d/%d" % (b + 1, batches))
            last = b + 1 == batches
            screen = ANSI.sub("", self.expect(
                "Final batch - Press ENTER to clear and exit" if last
                else "👉 Press ENTER for next 3 words"))
            shown = [(int(n), w) for n, w in re.findall(r"(\d+)\. (\S+)", screen)
                     if not set(w) <= MASKS]
            first = 3 * b + 1
            positions = [n for n, _ in shown]
            if positions != list(range(first, first + len(positions))) or not shown:
                raise AssertionError("batch %d shows positions %s:\n%s" % (b + 1, positions, screen))
            words += [w for _, w in shown]
            self.expect("Auto-exit in")  # the countdown runs: the batch waits for Enter
            self.send("\r")
        return words


def start(test, args, term="xterm-256color", to_file=False):
    """A Session for a test case (closed at its end) past the start-up prompt."""
    s = Session(args, term=term, to_file=to_file)
    test.addCleanup(s.close)
    s.secret("Enter master secret: ", STARTUP_SECRET)
    return s


def without_embedded(text):
    """text without the sequences that are printed also without ANSI support."""
    return EMBEDDED.sub("", text)
