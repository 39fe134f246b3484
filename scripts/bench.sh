#!/bin/sh
# Runs every benchmark binary (bench/*_bench) of a build directory, one after
# the other. Usage: scripts/bench.sh BUILD_DIR [benchmark options...]
# Example: scripts/bench.sh build-release --benchmark_filter=Wallet
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark options...]" >&2
  exit 2
fi
build=$1
shift

found=0
status=0
for bin in "$build"/bench/*_bench; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  found=1
  echo "== $bin"
  "$bin" "$@" || status=1
done

if [ "$found" = 0 ]; then
  echo "bench: no benchmark binaries in $build/bench (was it built with libbenchmark-dev installed?)" >&2
  exit 1
fi
exit $status
