#!/usr/bin/env bash
# tsan.sh [REGEX]: builds the plug-in's tests with ThreadSanitizer in
# build/tsan and runs its multi-thread tests there (those whose name
# matches REGEX instead, when one is given): the host's threads saving,
# loading and playing at once, the audio thread against the worker and the
# editor's rings, the link map's walkers, suspend and close, and the
# platform's threads and locks.
#
# Each test runs as CTest runs it, in a process of its own; a test fails on
# the first sanitizer report at its exit. Every test's output is kept in
# build/tsan/Testing/Temporary/LastTest.log. At the end one line per test
# program tells its tests run and failed and the sanitizer's reports by
# kind (data races, thread leaks, ...), and the script fails when any test
# failed or any report came.
#
# Environment: TSAN_BUILD_JOBS (default 4), TSAN_TEST_JOBS (tests at once,
# default 2), TSAN_OPTIONS (added to the script's own).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

default_tests='^(StateThreads|MidiLinkMapThreads|RetiredLinks|RetiredProgramTables|AudioThreadParameters|SynthController[A-Za-z]*|GuiRings|RingEnds|ScriptAccess|KvfSimpleSynthQueue|KvfGuiQueueWriter|BufferedGuiQueueWriter|PlatformThreads|PlatformLocks)\.'
tests="${1:-$default_tests}"
programs=(tests_plugin tests_platform)

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
if [ ! -f build/tsan/CMakeCache.txt ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVF_TSAN=ON "${launcher[@]}" >/dev/null
fi
targets=()
for p in "${programs[@]}"; do targets+=(--target "$p"); done
cmake --build build/tsan -j "${TSAN_BUILD_JOBS:-4}" "${targets[@]}"

# A sanitizer report fails its test (exit code 66); the second stack of a
# lock-order report and the whole history of each race help to read them.
export TSAN_OPTIONS="exitcode=66 second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
status=0
mkdir -p build/tsan/Testing
for p in "${programs[@]}"; do
  echo "== $p"
  (cd build/tsan && ctest -L "^$p\$" -R "$tests" -j "${TSAN_TEST_JOBS:-2}" --timeout 600 \
     --output-on-failure >"Testing/$p.tsan.out" 2>&1) || status=1
  cp build/tsan/Testing/Temporary/LastTest.log "build/tsan/Testing/$p.tsan.log"
done

summary() {
  local p="$1" out="build/tsan/Testing/$1.tsan.out" log="build/tsan/Testing/$1.tsan.log"
  local run failed kinds
  run="$(grep -o 'tests failed out of [0-9]*' "$out" | grep -o '[0-9]*$' || true)"
  failed="$(grep -o '[0-9]* tests failed out of' "$out" | grep -o '^[0-9]*' || true)"
  kinds="$(grep -o 'WARNING: ThreadSanitizer: [a-z -]*' "$log" | sed 's/WARNING: ThreadSanitizer: //; s/ *$//' |
           sort | uniq -c | awk '{n=$1; $1=""; printf "%s%d%s", sep, n, $0; sep=", "}' || true)"
  [ -n "$kinds" ] && status=1
  printf '%-15s tests %-5s failed %-4s sanitizer reports: %s\n' "$p" "${run:-0}" "${failed:-0}" "${kinds:-none}"
}
for p in "${programs[@]}"; do summary "$p"; done
exit "$status"
