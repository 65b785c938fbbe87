#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once under
# AddressSanitizer + UndefinedBehaviorSanitizer; runs each benchmark briefly.
# Each step ends with its wall and CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"
step() {
  local TIMEFORMAT="== $1: %0R s (CPU %0U s user + %0S s sys)"
  shift
  time "$@"
}
run_tests() { (cd "build/$1" && ctest --output-on-failure -j "$jobs" --timeout 600); }

# The benchmarks, which no test needs, are built later (below).
echo "== release build"
KVF_BENCH_IN_ALL=OFF step "release build" bash scripts/build.sh release

# Many tests wait (for a thread to give up, a tooltip to show, an X server
# to start) and leave their core idle: the sanitized build compiles while the
# optimised tests run, at the lowest priority, so that it takes only the time
# they leave and their own timing stays as it is. It links the toolkit the
# optimised tree has just compiled (uninstrumented in either tree) instead of
# compiling it again.
echo "== release tests (the asan build compiles meanwhile, at the lowest priority; its output: build/asan_build.log)"
# (A process group of its own, so that it can be stopped whole; in this
# session still, so that its priority counts against the tests'.)
set -m
KVF_JUCE_ARCHIVE="$PWD/build/release/libkvf_juce.a" nice -n 19 bash scripts/build.sh asan \
  >build/asan_build.log 2>&1 &
builder=$!
set +m
trap 'kill -- "-$builder" 2>/dev/null || true' EXIT
status=0
step "release tests" run_tests release || status=$?
[ "$status" -eq 0 ] || exit "$status"
echo "== asan build (waiting for its end)"
if ! step "asan build, after the release tests" wait "$builder"; then
  tail -n 100 build/asan_build.log
  echo "== asan build failed (build/asan_build.log)"
  exit 1
fi
trap - EXIT

# The benchmarks are built, and run briefly, in what the sanitized tests
# leave likewise: each once, at the least of its counts and waits that still
# runs all its code (bench/brief_run.h), a check that it runs, not a measure.
echo "== asan tests (the benchmarks build and run briefly meanwhile, at the lowest priority)"
brief_runs() {
  KVF_BENCH_IN_ALL=OFF nice -n 19 bash scripts/build.sh release benchmarks >build/bench_build.log 2>&1 ||
    { tail -n 100 build/bench_build.log; echo "FAILED: the benchmarks' build (build/bench_build.log)"; return 1; }
  for b in build/release/bench_*; do
    [ -x "$b" ] || continue
    KVF_BENCH_BRIEF=1 nice -n 19 "$b" --benchmark_min_time=0.01 >/dev/null || { echo "FAILED $(basename "$b")"; return 1; }
    echo "ok $(basename "$b")"
  done
}
brief_runs >build/bench_brief.log 2>&1 &
benches=$!
status=0
step "asan tests" run_tests asan || status=$?
echo "== benchmarks (one brief run each)"
bench_status=0
step "benchmarks, after the asan tests" wait "$benches" || bench_status=$?
cat build/bench_brief.log
[ "$status" -eq 0 ] || exit "$status"
exit "$bench_status"
