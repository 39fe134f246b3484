#!/bin/sh
# The terminal proof (600000 PBKDF2-HMAC-SHA-256 iterations inside
# `kvx41 wallet`) against OpenSSL's PBKDF2 timed in-process by Debian's
# python3, as a ratio, and the wallet run from the passphrase's Enter to the
# first batch on a pseudo-terminal. Details in proof_bench.py.
#
# Usage: bench/proof_bench.sh [path/to/kvx41] [rounds]
#        (default: build/cmd/kvx41/kvx41, 7 rounds)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${1:-${KVX41_BIN:-$root/build/cmd/kvx41/kvx41}}
rounds=${2:-7}

[ -x "$bin" ] || { echo "proof_bench: no kvx41 binary at $bin (build the kvx41 target first)" >&2; exit 1; }

exec /usr/bin/python3 "$here/proof_bench.py" "$bin" "$rounds"
