#!/usr/bin/python3
"""Writes pkg/shared/wordlists/checksums.json, the manifest of the built-in
word lists: for each list its file, digest algorithm, SHA3-512 digest of the
stored bytes (lower-case hexadecimal) and word count. Two-space indentation,
no line feed at the end.

    /usr/bin/python3 tools/gen_manifest.py
"""

import hashlib
import json
import os

LISTS = (("firstname", 9000), ("lastname", 9000), ("fingerprint", 2048))


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    manifest = {}
    for name, count in LISTS:
        rel = "pkg/shared/wordlists/%s.txt" % name
        with open(os.path.join(root, rel), "rb") as f:
            data = f.read()
        words = data.split()
        assert len(words) == count, (name, len(words))
        assert len(set(words)) == count, name
        manifest[name] = {
            "file": rel,
            "algorithm": "SHA3-512",
            "checksum": hashlib.sha3_512(data).hexdigest(),
            "count": count,
        }
    text = json.dumps(manifest, indent=2).encode("ascii")
    with open(os.path.join(root, "pkg/shared/wordlists/checksums.json"), "wb") as f:
        f.write(text)


if __name__ == "__main__":
    main()
