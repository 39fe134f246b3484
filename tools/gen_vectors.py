#!/usr/bin/python3
"""Writes tests/vectors.json: frozen inputs and outputs of every derivation
the product shows, computed here independently of the program (Python's
hashlib and hmac, unicodedata for NFKD, python3-mnemonic for BIP-39 and
Argon2id from the argon2 module or, without it, the system's libargon2).

The file is written once and committed; the terminal, API and browser tests
check the program against it, so a change that moves any derived word fails
whatever else it does. Run again only when the vectors themselves are meant
to change (new cases):

    /usr/bin/python3 tools/gen_vectors.py
"""

import ctypes
import ctypes.util
import hashlib
import hmac
import json
import os
import sys
import unicodedata

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests"))

from kvxcli import FINGERPRINT, FIRST_NAMES, LAST_NAMES, words_from_entropy  # noqa: E402
from mnemonic import Mnemonic  # noqa: E402

OUT = os.path.join(ROOT, "tests", "vectors.json")

# Secrets and passphrases: plain ASCII; composed letters and compatibility
# characters that NFKD changes; the same text already in NFKD form; CJK and
# katakana (whose voiced marks decompose).
ASCII = ("correct horse battery staple", "")
COMPOSED = ("Grüße aus Köln ①", "ﬁnal Ωmega")
DECOMPOSED = (unicodedata.normalize("NFKD", COMPOSED[0]), unicodedata.normalize("NFKD", COMPOSED[1]))
CJK = ("密码是秘密的钥匙", "パスワード")


def nfkd(text):
    return unicodedata.normalize("NFKD", text)


# --- primitives ----------------------------------------------------------------

def hkdf_sha256(ikm, salt, info, length):
    prk = hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def argon2id(password, salt, passes, memory_kib, lanes, length):
    try:
        from argon2.low_level import Type, hash_secret_raw
        return hash_secret_raw(password, salt, passes, memory_kib, lanes, length, Type.ID)
    except ImportError:
        pass
    lib = ctypes.CDLL(ctypes.util.find_library("argon2") or "libargon2.so.1")
    out = ctypes.create_string_buffer(length)
    rc = lib.argon2id_hash_raw(ctypes.c_uint32(passes), ctypes.c_uint32(memory_kib),
                               ctypes.c_uint32(lanes), password, ctypes.c_size_t(len(password)),
                               salt, ctypes.c_size_t(len(salt)), out, ctypes.c_size_t(length))
    if rc != 0:
        raise RuntimeError("argon2id_hash_raw failed: %d" % rc)
    return out.raw


# --- the two proof recipes ------------------------------------------------------

def terminal_proof(secret, passphrase, purpose):
    """The terminal's proof: both inputs in NFKD."""
    return hashlib.pbkdf2_hmac("sha256", (nfkd(secret) + nfkd(passphrase)).encode(),
                               b"kvx41-%s-v1" % purpose.encode(), 600000, 32)


def page_proof(secret, passphrase, purpose):
    """The main page's proof: the trimmed secret and the passphrase as typed."""
    return hashlib.pbkdf2_hmac("sha256", (secret.strip() + passphrase).encode(),
                               b"kvx41-%s-v1" % purpose.encode(), 600000, 32)


# --- mnemonics --------------------------------------------------------------------

def bip39_from_entropy(entropy, count):
    ent = entropy[:count * 4 // 3] if len(entropy) >= count * 4 // 3 else \
        hashlib.shake_256(entropy).digest(count * 4 // 3)
    return Mnemonic("english").to_mnemonic(ent).split()


def wallet_from_proof(proof, mode, count):
    return words_from_entropy(proof, count) if mode == "kvx41" else bip39_from_entropy(proof, count)


def kvx41_pipeline(secret, passphrase, count, stretch, context):
    """The secret-based KVX-41 pipeline: NFKD, HKDF salt, Argon2id 256 MiB, HKDF words."""
    s, p = nfkd(secret), nfkd(passphrase)
    text = "%s|%s|%d|%s|%s|%d" % ("KVX-41-REPRODUCIBLE-GRAIN", s, count, context, p, stretch)
    salt = hkdf_sha256(text.encode(), None, b"KVX41-salt-derivation", 32)
    key = argon2id((s + p).encode(), salt, 8, 262144, 4, 64)
    for i in range(stretch):
        key = hashlib.sha256(key + i.to_bytes(4, "big")).digest()[:min(len(key), 32)]
    x = hkdf_sha256(key, salt, b"KVX41-word-derivation", 4 * count)
    words = []
    for i in range(count):
        e = int.from_bytes(x[4 * i:4 * i + 4], "big")
        words.append(FINGERPRINT[(e ^ ((i * 0x9E3779B1) & 0xFFFFFFFF)) % len(FINGERPRINT)])
    return words


def bip39_from_secret(secret, passphrase, count):
    seed = hashlib.pbkdf2_hmac("sha512", nfkd(secret).encode(),
                               b"mnemonic" + nfkd(passphrase).encode(), 2048, 64)
    return Mnemonic("english").to_mnemonic(seed[:count * 4 // 3]).split()


# --- identities ---------------------------------------------------------------------

def identity_from_mnemonic(words, index):
    """The display fields of identity `index` from a 9-word base mnemonic."""
    h = hashlib.sha3_512((" ".join(words) + "|%d" % index).encode()).digest()
    u = [int.from_bytes(h[2 * k:2 * k + 2], "big") for k in range(10)]
    if index < 1000:
        first = FIRST_NAMES[u[0] % len(FIRST_NAMES)]
        last = LAST_NAMES[u[1] % len(LAST_NAMES)]
        fp = [FINGERPRINT[x % len(FINGERPRINT)] for x in u[2:7]]
        user = "%s.%s:%s-%s.zorv" % (first.lower(), last.lower(), fp[0], fp[1])
        fingerprint, full_fp = "-".join(fp[:2]), "-".join(fp)
    else:
        w = [FINGERPRINT[x % len(FINGERPRINT)] for x in u]
        first, last = w[0] + "-" + w[1], w[2] + "-" + w[3]
        user = "%s-%s.%s-%s.zorv" % tuple(w[:4])
        fingerprint, full_fp = "-".join(w[4:8]), "-".join(w[4:10])
    return {"identity_index": index, "first_name": first, "last_name": last,
            "full_name": first + "." + last, "user_identity": user,
            "fingerprint": fingerprint, "full_fp": full_fp}


def user_identity_from_secret(secret, passphrase, index, version=1):
    """The display fields of user `index` from the secret (two 64 MiB Argon2id runs)."""
    password = (secret + passphrase).encode()
    s = ("kelp-%03d-%d" % (index, version)).encode()
    h = hashlib.sha3_512(argon2id(password, s, 1, 65536, 4, 64) + passphrase.encode() + s).digest()
    first, last = FIRST_NAMES[h[0] % len(FIRST_NAMES)], LAST_NAMES[h[1] % len(LAST_NAMES)]
    s = ("lanternmoss-%03d-%d" % (index, version)).encode()
    h = hashlib.sha3_512(argon2id(password, s, 1, 65536, 4, 64) + passphrase.encode()
                         + ("fp-%d-%d" % (index, version)).encode()).digest()
    fingerprint = FINGERPRINT[h[0] % len(FINGERPRINT)] + "-" + FINGERPRINT[h[1] % len(FINGERPRINT)]
    return {"identity_index": index, "first_name": first, "last_name": last,
            "full_name": first + "." + last,
            "user_identity": "%s.%s:%s.zorv" % (first, last, fingerprint),
            "fingerprint": fingerprint, "full_fp": fingerprint}


# --- the cases -------------------------------------------------------------------------

def wallets():
    cases = [(ASCII, "kvx41", 27), (ASCII, "bip39", 12), (COMPOSED, "kvx41", 9),
             (COMPOSED, "bip39", 24), (DECOMPOSED, "kvx41", 9), (CJK, "kvx41", 18),
             (CJK, "bip39", 24)]
    out = []
    for (secret, passphrase), mode, count in cases:
        tp, pp = terminal_proof(secret, passphrase, "wallet"), page_proof(secret, passphrase, "wallet")
        out.append({"secret": secret, "passphrase": passphrase, "mode": mode, "count": count,
                    "terminal_proof": tp.hex(),
                    "terminal": " ".join(wallet_from_proof(tp, mode, count)),
                    "page_proof": pp.hex(), "page": " ".join(wallet_from_proof(pp, mode, count))})
    return out


def identities():
    cases = [(ASCII, 1), (ASCII, 1000), (COMPOSED, 999), (COMPOSED, 9999999), (CJK, 42),
             (CJK, 4242)]
    out = []
    for (secret, passphrase), index in cases:
        tp, pp = terminal_proof(secret, passphrase, "base"), page_proof(secret, passphrase, "base")
        out.append({"secret": secret, "passphrase": passphrase, "index": index,
                    "terminal_base_proof": tp.hex(),
                    "terminal": identity_from_mnemonic(words_from_entropy(tp, 9), index),
                    "page_base_proof": pp.hex(),
                    "page": identity_from_mnemonic(words_from_entropy(pp, 9), index)})
    return out


def direct():
    """The API routes that take the secret itself."""
    out = []
    for route, (secret, passphrase), mode, count in [
            ("/api/generate", COMPOSED, 0, 12), ("/api/generate", DECOMPOSED, 0, 12),
            ("/api/server/generate", ASCII, 0, 5), ("/api/generate", CJK, 1, 24),
            ("/api/server/generate", COMPOSED, 1, 12)]:
        words = kvx41_pipeline(secret, passphrase, count, 0, "KVX41-WALLET-001") if mode == 0 \
            else bip39_from_secret(secret, passphrase, count)
        out.append({"route": route, "body": {"secret": secret, "passphrase": passphrase,
                                             "mode": mode, "wordCount": count},
                    "result": " ".join(words)})
    secret, passphrase = ASCII
    out.append({"route": "/api/identity/mnemonic",
                "body": {"secret": secret, "passphrase": passphrase},
                "result": " ".join(kvx41_pipeline(secret, passphrase, 9, 0, "KVX41-IDENTITY-001"))})
    secret, passphrase = COMPOSED
    out.append({"route": "/api/identity",
                "body": {"secret": secret, "passphrase": passphrase, "identityIndex": 42},
                "identity": user_identity_from_secret(secret, passphrase, 42)})
    return out


def sessions():
    """A base mnemonic stored from the secret, then identities from it."""
    secret, passphrase = CJK
    base = kvx41_pipeline(secret, passphrase, 9, 0, "KVX41-BASE-IDENTITY")
    return [{"body": {"secret": secret, "passphrase": passphrase}, "base": " ".join(base),
             "identities": [identity_from_mnemonic(base, i) for i in (7, 1000)]}]


def self_check():
    """The reference code against published examples before anything is written."""
    # RFC 5869, test case 1.
    okm = hkdf_sha256(bytes.fromhex("0b" * 22), bytes.fromhex("000102030405060708090a0b0c"),
                      bytes.fromhex("f0f1f2f3f4f5f6f7f8f9"), 42)
    assert okm.hex().startswith("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"), okm
    # Argon2id against Debian's argon2 command, when it is there.
    import shutil
    import subprocess
    if shutil.which("argon2"):
        want = subprocess.run(["argon2", "somesalt123", "-id", "-t", "2", "-k", "1024", "-p", "4",
                               "-l", "32", "-r"], input=b"password", capture_output=True,
                              check=True).stdout.decode().strip()
        got = argon2id(b"password", b"somesalt123", 2, 1024, 4, 32).hex()
        assert got == want, (got, want)
    assert " ".join(words_from_entropy(bytes(32), 9)) == \
        "motion kid avocado twist bean scan purchase issue west"
    dev = identity_from_mnemonic(["abandon"] * 9, 1000)
    assert dev["user_identity"] == "rose-grace.cream-advance.zorv", dev
    assert dev["full_fp"] == "security-pen-badge-minimum-dentist-suspect", dev
    user = identity_from_mnemonic(["abandon"] * 9, 1)
    assert user["full_fp"] == "ethics-guitar-occur-notice-hand", user
    assert user["first_name"] == FIRST_NAMES[8443] and user["last_name"] == LAST_NAMES[693]


def main():
    self_check()
    vectors = {
        "about": "Frozen derivation vectors written by tools/gen_vectors.py from an independent "
                 "computation; do not edit by hand.",
        "wallets": wallets(),
        "identities": identities(),
        "direct": direct(),
        "sessions": sessions(),
    }
    with open(OUT, "w", encoding="utf-8") as f:
        json.dump(vectors, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print("wrote", os.path.relpath(OUT, ROOT))


if __name__ == "__main__":
    main()
