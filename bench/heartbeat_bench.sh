#!/bin/sh
# Heartbeats against a token file of 1,000 registrations (about 10.8 MB):
# one heartbeat at a time (one whole rewrite of the file each) as the
# reference, and 50 heartbeats sent at once, measured in the same run; the
# ratio says how many rewrites' worth the 50 cost. Details in
# heartbeat_bench.py.
#
# Usage: bench/heartbeat_bench.sh [path/to/kvx41] [rounds]
#        (default: build/cmd/kvx41/kvx41, 5 rounds)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${1:-${KVX41_BIN:-$root/build/cmd/kvx41/kvx41}}
rounds=${2:-5}

[ -x "$bin" ] || { echo "heartbeat_bench: no kvx41 binary at $bin (build the kvx41 target first)" >&2; exit 1; }

exec /usr/bin/python3 "$here/heartbeat_bench.py" "$bin" "$rounds"
