#!/usr/bin/env bash
# fuzz.sh [SECONDS [HARNESS...]]: builds the libFuzzer harnesses of
# tests/fuzz with clang in build/fuzz and runs each named harness (all by
# default) for SECONDS (default 600) of wall time.
#
# Each harness starts from its committed corpus tests/fuzz/corpus/<name>
# (read only) and grows its own corpus in build/fuzz/corpus/<name>; crashes,
# leaks and timeouts land in build/fuzz/findings/<name>/, the fuzzer's output
# in build/fuzz/logs/<name>.log. At the end one line per harness tells its
# executions, coverage (edges), features and findings.
#
# Environment: FUZZ_PARALLEL (harnesses run at once, default 1),
# FUZZ_BUILD_JOBS (default 4), FUZZ_ARGS (more libFuzzer options).
# To minimise a grown corpus into the committed one:
#   build/fuzz/fuzz_<name> -merge=1 tests/fuzz/corpus/<name> build/fuzz/corpus/<name>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true

# Debian's clang and its runtime libraries (libFuzzer, the sanitizers); the
# normal builds do not need them.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi
bash scripts/setup.sh

export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
if [ ! -f build/fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVF_FUZZ=ON -DKVF_BUILD_TESTS=OFF -DKVF_BUILD_BENCH=OFF >/dev/null
fi
cmake --build build/fuzz -j "${FUZZ_BUILD_JOBS:-4}"

harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for f in tests/fuzz/fuzz_*.cpp; do
    n="$(basename "$f" .cpp)"
    harnesses+=("${n#fuzz_}")
  done
fi

run_one() {
  local name="$1"
  local corpus="build/fuzz/corpus/$name" findings="build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings" build/fuzz/logs
  # Inputs as long as a whole committed reproducer would slow every
  # mutation: files and pictures get 64 KiB, texts 8 KiB.
  local max_len=8192
  case "$name" in midi_file|png) max_len=65536 ;; esac
  # Fork mode goes on after a finding (each is kept), so that one fault does
  # not end the run. Leak checking stays on; a slow input counts as a
  # finding after 25 s.
  ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0" UBSAN_OPTIONS="print_stacktrace=1" \
    "build/fuzz/fuzz_$name" "$corpus" "tests/fuzz/corpus/$name" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=25 -rss_limit_mb=4096 -malloc_limit_mb=2048 \
    -artifact_prefix="$findings/" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 ${FUZZ_ARGS:-} \
    >"build/fuzz/logs/$name.log" 2>&1 || true
}

summary() {
  local name="$1" log="build/fuzz/logs/$1.log"
  local execs cov ft found
  execs="$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')"
  found="$(find "build/fuzz/findings/$name" -type f | wc -l)"
  printf '%-16s executions %-10s coverage %-6s features %-7s findings %s\n' \
    "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
}

parallel="${FUZZ_PARALLEL:-1}"
running=0
for name in "${harnesses[@]}"; do
  [ -x "build/fuzz/fuzz_$name" ] || { echo "fuzz.sh: no harness $name" >&2; exit 2; }
  echo "== fuzz_$name for ${seconds}s"
  run_one "$name" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for name in "${harnesses[@]}"; do summary "$name"; done
