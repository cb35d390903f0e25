#!/usr/bin/env bash
# Builds taly in Release and the benchmark driver, generates a big BBS in a scratch
# directory and prints taly's wall times and peak memory beside plain file operations on
# the same files.
#
#   bench/run_bench.sh [BUILD_DIR]       (default: build/bench below the repository)
#
# Environment: BENCH_REPS, the timed runs per case (default 5); BENCH_WORK, a directory to
# hold the generated BBS (default: a new directory under $TMPDIR or /tmp, removed at the
# end; it needs about 400 MB). Exits 0 whatever the figures are, non-zero when a build or a
# run fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${1:-$top/build/bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target taly -j "$jobs" >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 1; }
cmake -S "$here" -B "$build/bench-tool" -DCMAKE_BUILD_TYPE=Release >>"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build/bench-tool" -j "$jobs" >>"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 1; }

if [ -n "${BENCH_WORK:-}" ]; then
  work=$BENCH_WORK
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/taly-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

"$build/bench-tool/taly_bench" --taly "$build/taly" --work "$work" --reps "${BENCH_REPS:-5}"
