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
# logged LOG NAME COMMAND...: as step, the command's output added to LOG.
logged() {
  local log="$1" TIMEFORMAT="== in the background, $2: %0R s (CPU %0U s user + %0S s sys)"
  shift 2
  time "$@" >>"$log" 2>&1
}
# run_tests TREE [CTEST OPTION...]: the tests of one tree (or those the
# options pick), the count of those run kept in build/TREE.ran.
run_tests() {
  local tree="$1" status=0
  shift
  (cd "build/$tree" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") | tee "build/$tree.ctest.log" ||
    status=$?
  sed -n 's/^[0-9]*% tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "build/$tree.ctest.log" \
    >>"build/$tree.ran"
  return "$status"
}
rm -f build/release.ran build/asan.ran build/asan_first.done build/asan_all.done build/asan_build.log \
  build/bench_build.log

# The benchmarks, which no test needs, are built later (below).
echo "== release build"
KVF_BENCH_IN_ALL=OFF step "release build" bash scripts/build.sh release

# Many tests wait (for a thread to give up, a tooltip to show, an X server
# to start) and leave their core idle: what is left to build is built
# meanwhile, at the lowest priority, so that it takes only the time the tests
# leave and their own timing stays as it is. In the background, one after
# the other:
# - the sanitized build of the end-to-end tests' program, with everything
#   its tests run (the engine library, the loaders, the render and host
#   programs), which holds about three fifths of its tests' time; it links
#   the toolkit the optimised tree has just compiled (uninstrumented in
#   either tree) instead of compiling it again;
# - the benchmarks, then a brief run of each: each once, at the least of its
#   counts and waits that still runs all its code (bench/brief_run.h), a
#   check that it runs, not a measure; they take about what the sanitized
#   end-to-end tests leave idle (built after the rest of the sanitized tree,
#   they outlasted the tests by 81 s);
# - the rest of the sanitized build, whose tests follow.
# Each of the first two leaves a mark in build/ as it ends; each step's wall
# and CPU time is printed with the brief runs, at the end.
background() {
  local bench_status=0
  export KVF_JUCE_ARCHIVE="$PWD/build/release/libkvf_juce.a"
  logged build/asan_build.log "asan build of the end-to-end tests" \
    nice -n 19 bash scripts/build.sh asan tests_e2e || return 1
  touch build/asan_first.done
  brief_runs || bench_status=1
  logged build/asan_build.log "asan build of the rest" nice -n 19 cmake --build build/asan -j "$jobs" || return 1
  touch build/asan_all.done
  return "$bench_status"
}
brief_runs() {
  KVF_BENCH_IN_ALL=OFF logged build/bench_build.log "the benchmarks' build" \
    nice -n 19 bash scripts/build.sh release benchmarks ||
    { tail -n 100 build/bench_build.log; echo "FAILED: the benchmarks' build (build/bench_build.log)"; return 1; }
  for b in build/release/bench_*; do
    [ -x "$b" ] || continue
    KVF_BENCH_BRIEF=1 nice -n 19 "$b" --benchmark_min_time=0.01 >/dev/null || { echo "FAILED $(basename "$b")"; return 1; }
    echo "ok $(basename "$b")"
  done
}
# Waits until the background has left the mark $1; false when it ended
# without.
until_marked() {
  while [ ! -e "$1" ] && kill -0 "$builder" 2>/dev/null; do sleep 1; done
  [ -e "$1" ]
}
asan_failed() {
  tail -n 100 build/asan_build.log
  echo "== asan build failed (build/asan_build.log)"
  exit 1
}
echo "== release tests (the asan build compiles meanwhile, at the lowest priority; its output: build/asan_build.log)"
# (A process group of its own, so that it can be stopped whole; in this
# session still, so that its priority counts against the tests'.)
set -m
background >build/bench_brief.log 2>&1 &
builder=$!
set +m
trap 'kill -- "-$builder" 2>/dev/null || true' EXIT
step "release tests" run_tests release

echo "== asan build of the end-to-end tests (waiting for its end)"
step "asan build of the end-to-end tests, after the release tests" until_marked build/asan_first.done || asan_failed
# The sanitized tests run the heaviest first, by the optimised run's times:
# a long test started last would leave a core idle at the end.
mkdir -p build/asan/Testing/Temporary
cp build/release/Testing/Temporary/CTestCostData.txt build/asan/Testing/Temporary/ 2>/dev/null || true
echo "== asan end-to-end tests (the benchmarks, then the rest of the asan build, meanwhile at the lowest priority)"
status=0
step "asan end-to-end tests" run_tests asan -L '^tests_e2e$' || status=$?
echo "== asan build of the rest (waiting for its end)"
step "asan build of the rest, after the end-to-end tests" until_marked build/asan_all.done || asan_failed
echo "== asan tests of the rest"
step "asan tests of the rest" run_tests asan -LE '^tests_e2e$' || status=$?
# How many ran, run by run (each passed unless reported above).
ran() { local n; n="$(paste -sd+ "build/$1.ran")"; echo "$n = $((n))"; }
echo "== tests run: $(ran release) optimised, $(ran asan) under the sanitizers"
echo "== benchmarks (one brief run each)"
bench_status=0
step "background, after the asan tests" wait "$builder" || bench_status=$?
trap - EXIT
cat build/bench_brief.log
[ "$status" -eq 0 ] || exit "$status"
exit "$bench_status"
