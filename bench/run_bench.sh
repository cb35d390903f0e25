#!/usr/bin/env bash
# Builds taly in Release and the benchmark, generates a BBS in a scratch directory and prints
# the time of each job of taly beside its yardstick (the file work the job cannot do
# without, done with plain system calls), the ratios, the time per line and taly's peak
# memory, with the targets beside them.
#
#   bench/run_bench.sh [BUILD_DIR]       (default: build/bench below the repository)
#
# Environment:
#   BENCH_SCALE  quick, default or full. default: the pass over 100, 1,000 and 5,000 areas,
#                logs of 10^5 to 10^7 lines, a catch-up of 2,000 downloads over 200 lists,
#                3 timed rounds (a few minutes); full: the catch-up of 20,000 downloads over
#                2,000 lists and 5 rounds (about ten minutes); quick: a smoke run.
#   BENCH_REPS   the timed rounds per case, instead of the scale's.
#   BENCH_WORK   a directory for the generated BBS, kept afterwards for a closer look (it must
#                be empty or hold an earlier run's BBS). Default: a new directory under $TMPDIR
#                or /tmp, removed at the end. The default scale needs about 1.6 GB.
# Cold runs drop the page cache, which only root may do; otherwise they are skipped, and the
# report says so.
# Exits 0 whatever the figures are; non-zero when a build or a run fails, or when taly's
# output or files are not what the BBS calls for.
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
  mkdir -p "$work"
  if [ -n "$(ls -A "$work")" ] && [ ! -e "$work/.taly-bench" ]; then
    echo "run_bench: $work is neither empty nor an earlier benchmark's BBS" >&2
    exit 2
  fi
  find "$work" -mindepth 1 -delete
  touch "$work/.taly-bench"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/taly-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

args=(--taly "$build/taly" --work "$work" --scale "${BENCH_SCALE:-default}")
if [ -n "${BENCH_REPS:-}" ]; then args+=(--reps "$BENCH_REPS"); fi
"$build/bench-tool/taly_bench" "${args[@]}"
