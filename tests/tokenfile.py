"""Token files for tests and benchmarks: well-formed registrations of the
sizes the service writes (Dilithium level-5 and Ed25519 keys, pepper, seed),
as the service would have saved them.

    from tokenfile import token_db, token_text
    db = token_db(3)                     # {"servers": {...}, "bootstrap_tokens": {...}}
    open(path, "w").write(token_text(db))
"""

import base64
import json
import random


def _b64(rng, n):
    return base64.b64encode(rng.randbytes(n)).decode()


def registration(rng, server_id):
    """One stored registration, keys of the real sizes."""
    token = rng.randbytes(32).hex()
    return {
        "server_id": server_id,
        "fingerprint": "oak-ivy-elm-ash",
        "device_name": "bench-device",
        "dilithium_public": _b64(rng, 2592),
        "dilithium_private": _b64(rng, 4864),
        "ed25519_public": _b64(rng, 32),
        "ed25519_private": _b64(rng, 64),
        "pepper": _b64(rng, 32),
        "master_mnemonic": rng.randbytes(32).hex(),
        "registered_at": "2026-12-15T10:20:30.123456789Z",
        "last_seen": "2026-12-15T10:20:30.123456789Z",
        "expires_at": "2026-12-16T10:20:30.123456789Z",
        "bootstrap_token": token,
        "token_expires_at": "2027-12-15T10:20:30Z",
    }


def token_db(count, seed=41):
    """A token database of count registrations with their bootstrap tokens."""
    rng = random.Random(seed)
    servers, tokens = {}, {}
    for _ in range(count):
        sid = rng.randbytes(16).hex()
        reg = registration(rng, sid)
        servers[sid] = reg
        tokens[sid] = {"Token": reg["bootstrap_token"], "ExpiresAt": reg["token_expires_at"]}
    return {"servers": servers, "bootstrap_tokens": tokens}


def token_text(db):
    """The file text, indented as the service writes it."""
    return json.dumps(db, indent=2, sort_keys=False)
