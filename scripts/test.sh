#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once under
# AddressSanitizer + UndefinedBehaviorSanitizer; runs each benchmark briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"
for kind in release asan; do
  echo "== $kind build"
  bash scripts/build.sh "$kind"
  echo "== $kind tests"
  (cd "build/$kind" && ctest --output-on-failure -j "$jobs" --timeout 600)
done
echo "== benchmarks (one brief run each)"
# Each benchmark once, at the least of its counts and waits that still runs
# all its code (bench/brief_run.h): a check that it runs, not a measure.
for b in build/release/bench_*; do
  [ -x "$b" ] || continue
  KVF_BENCH_BRIEF=1 "$b" --benchmark_min_time=0.01 >/dev/null
  echo "ok $(basename "$b")"
done
