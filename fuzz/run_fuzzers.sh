#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while.
#
#   fuzz/run_fuzzers.sh [BUILD_DIR]      (default: build/fuzz below the repository)
#
# Environment: FUZZ_SECONDS, the time per target (default 5); FUZZ_TARGETS, the targets to
# run (default all); CXX, the compiler (default clang++). Each target starts from its seeds
# in fuzz/corpus/<target>/ and from what earlier runs found (BUILD_DIR/corpus/<target>/);
# the seeds themselves are never changed. An input that breaks a target is kept in
# BUILD_DIR/artifacts/. Needs clang, the clang runtime with libFuzzer (Debian:
# libclang-rt-14-dev), cmake and make. Exits non-zero when a target fails to build or finds
# a crash.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${1:-$top/build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
seconds=${FUZZ_SECONDS:-5}
cxx=${CXX:-clang++}
all_targets="line_ops_fuzz text_reader_fuzz text_to_word_fuzz picture_fuzz log_lines_fuzz area_record_fuzz"
targets=${FUZZ_TARGETS:-$all_targets}

if ! command -v "$cxx" >/dev/null; then
  echo "run_fuzzers: $cxx not found (Debian: apt-get install clang)" >&2
  exit 2
fi
runtime_dir=$("$cxx" -print-runtime-dir 2>/dev/null || true)
if [ ! -f "$runtime_dir/libclang_rt.fuzzer-$(uname -m).a" ]; then
  echo "run_fuzzers: libFuzzer runtime missing in '$runtime_dir' (Debian: apt-get install libclang-rt-14-dev)" >&2
  exit 2
fi

echo "fuzz: building in $build"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; exit 1; }

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# The targets' scratch files go here, so a crashed target leaves nothing in /tmp.
export TMPDIR=$build/tmp
mkdir -p "$build/logs" "$build/artifacts" "$TMPDIR"
passed=0
failed=0
for target in $targets; do
  work=$build/corpus/$target
  log=$build/logs/$target.log
  mkdir -p "$work"
  set +e
  "$build/$target" -max_total_time="$seconds" -max_len=4096 -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$work" "$here/corpus/$target" >"$log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    printf 'fuzz: %-18s ok      %s runs in %ss, coverage %s\n' "$target" "${runs:-?}" "$seconds" "${cov:-?}"
  else
    failed=$((failed + 1))
    printf 'fuzz: %-18s FAILED  (exit %s), log %s\n' "$target" "$status" "$log"
    grep -E 'invariant failed|runtime error|ERROR: |SUMMARY|Test unit written' "$log" | head -n 10 || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
