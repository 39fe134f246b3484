#!/bin/sh
# POST /api/generate (a 27-word KVX-41 wallet: Argon2id with 8 passes over
# 256 MiB in 4 lanes) against Debian's argon2 command with the same
# parameters, interleaved, as ratios of medians; and the service's peak
# resident memory. Details in generate_bench.py.
#
# Usage: bench/generate_bench.sh [path/to/kvx41] [rounds]
#        (default: build/cmd/kvx41/kvx41, 7 rounds)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${1:-${KVX41_BIN:-$root/build/cmd/kvx41/kvx41}}
rounds=${2:-7}

[ -x "$bin" ] || { echo "generate_bench: no kvx41 binary at $bin (build the kvx41 target first)" >&2; exit 1; }
[ -x /usr/bin/argon2 ] || { echo "generate_bench: no /usr/bin/argon2 (Debian package argon2)" >&2; exit 1; }

exec /usr/bin/python3 "$here/generate_bench.py" "$bin" "$rounds"
