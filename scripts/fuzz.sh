#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with Clang 19 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for SECONDS,
# one after the other, starting from its seed corpus fuzz/corpus/<name>/.
# New inputs the fuzzer finds go to build-fuzz/corpus/<name>/ (the seed
# corpus in the tree is never written); a crash stops the run and leaves the
# input in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh SECONDS [name...]   (names without "_fuzz"; default all)
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 SECONDS [name...]" >&2
  exit 2
fi
seconds=$1
shift
src=$(cd "$(dirname "$0")/.." && pwd)
build=${KVX_FUZZ_BUILD:-$src/build-fuzz}
jobs=${JOBS:-$(nproc)}

launcher=""
if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
# shellcheck disable=SC2086
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DKVX_FUZZ=ON $launcher >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

if [ $# -eq 0 ]; then
  set --
  for f in "$src"/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    set -- "$@" "$n"
  done
fi

mkdir -p "$build/artifacts"
status=0
summary=""
for name in "$@"; do
  bin="$build/fuzz/${name}_fuzz"
  seeds="$src/fuzz/corpus/$name"
  work="$build/corpus/$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz: no target $name" >&2
    exit 2
  fi
  mkdir -p "$work"
  echo "== $name (${seconds}s)"
  log="$build/artifacts/$name.log"
  if "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "$work" "$seeds" >"$log" 2>&1; then
    result="no fault"
  else
    status=1
    tail -n 60 "$log"
    result="FAULT (input in $build/artifacts/$name-*, log in $log)"
  fi
  # The final stats, or failing that the last progress line's "#N".
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ -z "$runs" ]; then
    runs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  fi
  echo "$name: ${runs:-0} executions, $result"
  summary="$summary$name: ${runs:-0} executions, $result
"
done
printf '\n%s' "$summary"
if [ $status -ne 0 ]; then
  echo "fuzz: a target failed; fix the fault and add its input to fuzz/corpus/<name>/" >&2
fi
exit $status
