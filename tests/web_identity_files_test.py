"""End-to-end tests of the identity file API (save, load, list, delete) against
a real kvx41 web service on loopback.

Files the service writes are opened here with an independent Argon2id (the
argon2 command) and AES-GCM (python3-cryptography); files in the older
PBKDF2 form are made here the same way and loaded by the service.
"""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import urllib.parse

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from kvxweb import start_server

USER = {"type": "user", "index": 7, "fingerprint": "word-word", "version": 1,
        "first_name": "Ann", "last_name": "Lee", "user_identity": "ann.lee:word-word.zorv",
        "created_at": 1765800000}
USER_FILE = "user_ann_lee_word-word_zorv_7.enc.json"
SERVER = {"type": "server", "index": 4242, "device_id": 4242, "device_name": "a-b.c-d.zorv",
          "fingerprint": "a-b-c-d", "version": 1, "server_id": "murn-01",
          "ed25519_public": base64.b64encode(bytes(range(32))).decode(),
          "created_at": 1765800002}
SERVER_FILE = "server_murn-01.enc.json"
DECRYPTION_FAILED = "decryption failed (wrong passphrase?): "


def compact(value):
    """The service's compact JSON text of a value, with its newline."""
    return (json.dumps(value, separators=(",", ":"), ensure_ascii=False) + "\n").encode()


def pbkdf2_file(identity, passphrase, iterations=None, kdf="pbkdf2"):
    """A store file in the PBKDF2 form; `iterations` None leaves the member out
    (the reader then uses 100000)."""
    salt, nonce = os.urandom(16), os.urandom(12)
    key = hashlib.pbkdf2_hmac("sha256", passphrase.encode(), salt,
                              100000 if iterations is None else iterations, 32)
    plaintext = json.dumps(identity, indent=2).encode()
    record = {"version": 1,
              "encrypted_data": base64.b64encode(AESGCM(key).encrypt(nonce, plaintext, None)).decode(),
              "salt": base64.b64encode(salt).decode(),
              "nonce": base64.b64encode(nonce).decode(),
              "created_at": "2025-01-31T14:05:09+01:00",
              "kdf": kdf}
    if iterations is not None:
        record["iterations"] = iterations
    return json.dumps(record, indent=2)


class IdentityFilesTest(unittest.TestCase):
    def setUp(self):
        self.srv = start_server()
        self.store = os.path.join(self.srv.workdir, "data", "identities")

    def tearDown(self):
        self.srv.stop()

    def call(self, method, path, body=None, token=True):
        """(status, raw body, parsed JSON) of one request."""
        if token:
            path = self.srv.with_token(path)
        status, _, raw = self.srv.request(method, path, body)
        return status, raw, json.loads(raw)

    def save(self, identity, passphrase="file password"):
        status, _, answer = self.call("POST", "/api/identity/save",
                                      {"identity": identity, "passphrase": passphrase})
        self.assertEqual(status, 200, answer)
        return answer["filename"]

    def place(self, name, text, mode=0o600):
        """Puts a file into the store directory as another program would."""
        os.makedirs(self.store, exist_ok=True)
        path = os.path.join(self.store, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def load(self, name, passphrase):
        return self.call("POST", "/api/identity/load", {"filename": name, "passphrase": passphrase})

    def test_save_list_load_delete(self):
        status, raw, _ = self.call("GET", "/api/identity/list")
        self.assertEqual((status, raw), (200, b'{"identities":null}\n'))

        # Keys match without regard to letter case; "filename" is not used.
        status, raw, _ = self.call("POST", "/api/identity/save",
                                   {"IDENTITY": USER, "Passphrase": "pässword", "filename": "x"})
        self.assertEqual((status, raw), (200, compact({"success": True, "filename": USER_FILE})))
        path = os.path.join(self.store, USER_FILE)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(self.store)), [USER_FILE])

        # Any method is accepted, the token may come as a header.
        status, _, raw = self.srv.request("PUT", "/api/identity/list",
                                          headers={"X-Access-Token": self.srv.token})
        self.assertEqual((status, raw), (200, compact({"identities": [USER_FILE]})))

        status, raw, _ = self.load(USER_FILE, "pässword")
        self.assertEqual((status, raw), (200, compact(USER)))

        status, raw, _ = self.call("DELETE", "/api/identity/delete?filename=" + USER_FILE)
        self.assertEqual((status, raw), (200, b'{"success":true}\n'))
        self.assertEqual(os.listdir(self.store), [])
        status, raw, _ = self.call("GET", "/api/identity/list")
        self.assertEqual((status, raw), (200, b'{"identities":null}\n'))

        status, raw, _ = self.call("GET", "/api/identity/delete?filename=" + USER_FILE)
        self.assertEqual((status, raw), (404, b'{"error":"Identity not found"}\n'))

    def test_written_file_opens_with_independent_argon2id_and_aes_gcm(self):
        # The argon2 command takes the salt as an argument, which cannot hold
        # a zero byte: save again (fresh salt) until the salt has none.
        for _ in range(20):
            name = self.save(SERVER, "pässword")
            with open(os.path.join(self.store, name), encoding="utf-8") as f:
                text = f.read()
            record = json.loads(text)
            salt = base64.b64decode(record["salt"])
            if 0 not in salt:
                break
        self.assertEqual(name, SERVER_FILE)
        self.assertEqual(list(record), ["version", "encrypted_data", "salt", "nonce",
                                        "created_at", "kdf"])
        self.assertEqual(text, json.dumps(record, indent=2))  # two spaces, no final line feed
        self.assertEqual((record["version"], record["kdf"]), (1, "argon2id"))

        run = subprocess.run(["argon2", salt, "-id", "-t", "1", "-k", "65536", "-p", "4",
                              "-l", "32", "-r"], input="pässword".encode(),
                             capture_output=True, check=True)
        key = bytes.fromhex(run.stdout.decode().strip())
        plaintext = AESGCM(key).decrypt(base64.b64decode(record["nonce"]),
                                        base64.b64decode(record["encrypted_data"]), None)
        self.assertEqual(plaintext.decode(), json.dumps(SERVER, indent=2))

    def test_loads_pbkdf2_files_made_elsewhere(self):
        # Without "iterations" the reader takes 100000.
        for iterations in (None, 1000):
            with self.subTest(iterations=iterations):
                name = "legacy_%s.enc.json" % iterations
                self.place(name, pbkdf2_file(USER, "pässword", iterations))
                status, raw, _ = self.load(name, "pässword")
                self.assertEqual((status, raw), (200, compact(USER)))

    def test_store_failures_answer_500_with_the_store_text(self):
        good = pbkdf2_file(USER, "pw", iterations=1)
        record = json.loads(good)
        sealed = bytearray(base64.b64decode(record["encrypted_data"]))
        sealed[3] ^= 0x10
        flipped = dict(record, encrypted_data=base64.b64encode(bytes(sealed)).decode())
        short_salt = dict(record, kdf="argon2id", salt=base64.b64encode(b"abc").decode())
        cases = [
            # (name, file text or None for no file, mode, passphrase, expected error prefix)
            ("scrypt", pbkdf2_file(USER, "pw", 1, kdf="scrypt"), 0o600, "pw",
             "unsupported KDF: scrypt"),
            # A count far above the ceiling is refused at once, not worked through.
            ("huge-count", pbkdf2_file(USER, "pw", 1).replace('"iterations": 1',
                                                              '"iterations": 4294967295'),
             0o600, "pw", "invalid PBKDF2 iteration count: 4294967295"),
            ("trailing", good + "\n{}", 0o600, "pw", "failed to parse encrypted file: "),
            ("short-salt", json.dumps(short_salt, indent=2), 0o600, "pw", "failed to derive key: "),
            ("argon2id-case", pbkdf2_file(USER, "pw", 1, kdf="Argon2id"), 0o600, "pw",
             "unsupported KDF: Argon2id"),
            ("wide", good, 0o644, "pw", "insecure file permissions: 644"),
            ("wrong", good, 0o600, "not pw", DECRYPTION_FAILED),
            ("flipped", json.dumps(flipped, indent=2), 0o600, "pw", DECRYPTION_FAILED),
            ("missing", None, 0, "pw", "failed to read encrypted file: "),
        ]
        for name, text, mode, passphrase, want in cases:
            with self.subTest(name):
                filename = name + ".enc.json"
                if text is not None:
                    self.place(filename, text, mode)
                status, _, answer = self.load(filename, passphrase)
                self.assertEqual(status, 500)
                self.assertEqual(list(answer), ["error"])
                self.assertTrue(answer["error"].startswith(want), answer)

    def test_what_saves_loads_and_a_larger_identity_is_refused(self):
        # 700 KB of device name makes a file just under the 1 MiB a load
        # accepts; 800 KB would not load again, so it is not saved.
        fits = dict(SERVER, device_name="d" * 700_000)
        name = self.save(fits, "pw")
        status, raw, _ = self.load(name, "pw")
        self.assertEqual((status, raw), (200, compact(fits)))
        with open(os.path.join(self.store, name), "rb") as f:
            stored = f.read()

        status, raw, _ = self.call("POST", "/api/identity/save",
                                   {"identity": dict(SERVER, device_name="d" * 800_000),
                                    "passphrase": "pw"})
        self.assertEqual((status, raw), (400, compact({"error": "Identity too large"})))
        with open(os.path.join(self.store, name), "rb") as f:
            self.assertEqual(f.read(), stored)
        self.assertEqual(os.listdir(self.store), [name])

    def test_request_checks(self):
        outside = os.path.join(self.srv.workdir, "data", "other.enc.json")
        os.makedirs(os.path.join(self.store, "a"))
        for path in (outside, os.path.join(self.store, "a", "b.enc.json")):
            with open(path, "w") as f:
                f.write("keep")

        def delete(name):
            return "/api/identity/delete?filename=" + urllib.parse.quote(name, safe="")

        cases = [
            ("POST", "/api/identity/save", "{", "Invalid request"),
            ("POST", "/api/identity/save", {"identity": "text", "passphrase": "pw"},
             "Invalid request"),
            ("POST", "/api/identity/save", {"passphrase": "pw"}, "Missing identity"),
            ("POST", "/api/identity/save", {"identity": None, "passphrase": "pw"},
             "Missing identity"),
            ("POST", "/api/identity/save", {"identity": USER, "passphrase": ""},
             "Missing passphrase"),
            ("POST", "/api/identity/load", "[", "Invalid request"),
            ("POST", "/api/identity/load", {"passphrase": "pw"}, "Missing filename"),
            ("POST", "/api/identity/load", {"filename": USER_FILE}, "Missing passphrase"),
            ("POST", "/api/identity/load", {"filename": "../other.enc.json", "passphrase": "pw"},
             "Invalid filename"),
            ("POST", "/api/identity/load", {"filename": "a/b.enc.json", "passphrase": "pw"},
             "Invalid filename"),
            ("POST", "/api/identity/load", {"filename": "x..y", "passphrase": "pw"},
             "Invalid filename"),
            ("GET", "/api/identity/delete", None, "Missing filename"),
            ("GET", delete("../other.enc.json"), None, "Invalid filename"),
            ("GET", delete("a/b.enc.json"), None, "Invalid filename"),
        ]
        for method, path, body, error in cases:
            with self.subTest(path=path, body=body):
                status, raw, _ = self.call(method, path, body)
                self.assertEqual((status, raw), (400, compact({"error": error})))

        # The store refuses a server ID that would leave its directory.
        status, _, answer = self.call("POST", "/api/identity/save",
                                      {"identity": dict(SERVER, server_id="../../x"),
                                       "passphrase": "pw"})
        self.assertEqual(status, 500)
        self.assertIn("../../x", answer["error"])

        for path in (outside, os.path.join(self.store, "a", "b.enc.json")):
            with open(path) as f:
                self.assertEqual(f.read(), "keep")
        self.assertEqual(os.listdir(self.store), ["a"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.store))),
                         ["identities", "other.enc.json"])

    def test_every_route_needs_the_token(self):
        for path in ("/api/identity/save", "/api/identity/load", "/api/identity/list",
                     "/api/identity/delete?filename=" + USER_FILE):
            for token in (None, "0" * 64):  # none, or a wrong one
                with self.subTest(path=path, token=token):
                    target = path
                    if token is not None:
                        target += ("&" if "?" in path else "?") + "token=" + token
                    status, _, raw = self.srv.request("POST", target, {"passphrase": "pw"})
                    self.assertEqual((status, raw), (401, b'{"error":"Unauthorized"}\n'))


class IdentityStoreOnDiskTest(unittest.TestCase):
    """The store as the file system leaves it: leftovers of killed processes,
    and a directory the service may not change."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kvxstore-")
        self.store = os.path.join(self.workdir, "data", "identities")
        self.srv = None

    def tearDown(self):
        if self.srv is not None:
            self.srv.stop()
        if os.path.isdir(self.store):
            os.chmod(self.store, 0o700)
        shutil.rmtree(self.workdir)

    def call(self, method, path, body=None):
        status, _, raw = self.srv.request(method, self.srv.with_token(path), body)
        return status, json.loads(raw)

    def test_leftovers_of_killed_saves_go_at_start_and_with_a_delete(self):
        os.makedirs(self.store)
        files = {
            # What a killed save leaves, in this build's form and the longer
            # form of earlier builds: ciphertext of an identity.
            ".tmp-Ab12Cd": pbkdf2_file(USER, "pw", 1),
            ".tmp-%s.Q1w2E3" % USER_FILE: pbkdf2_file(USER, "pw", 1),
            # Not the store's temporary files.
            USER_FILE: pbkdf2_file(USER, "pw", 1),
            ".tmp-x.enc.json": "{}",
            "notes.txt": "keep",
        }
        for name, text in files.items():
            with open(os.path.join(self.store, name), "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(os.path.join(self.store, name), 0o600)

        self.srv = start_server(workdir=self.workdir)
        self.assertTrue(self.srv.wait_for_stderr("Removed 2 leftover temporary file(s)"),
                        self.srv.stderr_text())
        self.assertEqual(sorted(os.listdir(self.store)),
                         [".tmp-x.enc.json", "notes.txt", USER_FILE])
        status, answer = self.call("POST", "/api/identity/load",
                                   {"filename": USER_FILE, "passphrase": "pw"})
        self.assertEqual((status, answer), (200, USER))

        # A copy left while the service runs goes with the identity's delete.
        shutil.copy(os.path.join(self.store, USER_FILE), os.path.join(self.store, ".tmp-Zz9Yy8"))
        status, answer = self.call("GET", "/api/identity/delete?filename=" + USER_FILE)
        self.assertEqual((status, answer), (200, {"success": True}))
        self.assertEqual(sorted(os.listdir(self.store)), [".tmp-x.enc.json", "notes.txt"])

    def test_delete_where_the_file_cannot_be_removed_changes_nothing(self):
        # Root may remove files from any directory, so the service runs as an
        # ordinary user for this.
        prefix = []
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("running as root and setpriv is missing: cannot drop privileges")
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chown(self.workdir, 65534, 65534)
        self.srv = start_server(workdir=self.workdir, prefix=prefix)
        status, answer = self.call("POST", "/api/identity/save",
                                   {"identity": USER, "passphrase": "pw"})
        self.assertEqual(status, 200, answer)
        path = os.path.join(self.store, USER_FILE)
        with open(path, "rb") as f:
            stored = f.read()

        os.chmod(self.store, 0o500)  # readable, not changeable
        status, answer = self.call("GET", "/api/identity/delete?filename=" + USER_FILE)
        self.assertEqual(status, 500)
        self.assertEqual(answer["error"], "remove ./data/identities/%s: permission denied"
                         % USER_FILE)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), stored)
        status, answer = self.call("POST", "/api/identity/load",
                                   {"filename": USER_FILE, "passphrase": "pw"})
        self.assertEqual((status, answer), (200, USER))

        os.chmod(self.store, 0o700)
        status, answer = self.call("GET", "/api/identity/delete?filename=" + USER_FILE)
        self.assertEqual((status, answer), (200, {"success": True}))
        self.assertEqual(os.listdir(self.store), [])


if __name__ == "__main__":
    unittest.main()
