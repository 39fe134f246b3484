#!/bin/sh
# Runs every benchmark binary (bench/*_bench) of a build directory, one after
# the other, then every benchmark script of the source tree (bench/*.sh) with
# the build's kvx41 as its argument.
# Usage: scripts/bench.sh BUILD_DIR [benchmark options...]
# (the options go to the binaries only)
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

src=$(cd "$(dirname "$0")/.." && pwd)
for script in "$src"/bench/*.sh; do
  [ -f "$script" ] || continue
  found=1
  echo "== $script"
  sh "$script" "$build/cmd/kvx41/kvx41" || status=1
done

if [ "$found" = 0 ]; then
  echo "bench: no benchmark binaries in $build/bench (was it built with libbenchmark-dev installed?) and no bench/*.sh scripts" >&2
  exit 1
fi
exit $status
