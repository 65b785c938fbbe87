#!/usr/bin/env bash
# build.sh [release|asan|tsan] [TARGET...]: configures one build tree under
# build/ and builds the targets named (everything when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# The test programs build with precompiled headers; ccache, when it is the
# compiler launcher, keeps their objects only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  # The benchmarks run from the optimised build only.
  asan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVF_SANITIZE=ON -DKVF_BUILD_BENCH=OFF) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVF_TSAN=ON) ;;
  *) echo "build.sh: unknown build kind $kind" >&2; exit 2 ;;
esac
# KVF_JUCE_ARCHIVE: another tree's toolkit library to link rather than
# compile (cmake/Juce.cmake); empty or unset, this tree compiles its own.
flags+=(-DKVF_JUCE_ARCHIVE="${KVF_JUCE_ARCHIVE:-}")
# KVF_BENCH_IN_ALL=OFF: the optimised build leaves the benchmarks to the
# target `benchmarks` (cmake/Kvf.cmake).
if [ "$kind" = release ]; then flags+=(-DKVF_BENCH_IN_ALL="${KVF_BENCH_IN_ALL:-ON}"); fi
cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)" "${targets[@]}"
