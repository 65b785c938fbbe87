#!/usr/bin/env bash
# repeat_tests.sh [OPTION...]: builds one kind of build and runs a selection
# of its tests round after round, several tests at once, then reports how
# many rounds each test failed in. A test that fails in any round is not
# repeatable: it waits on a race, or judges its figure against a limit that
# the figure's spread does not clear.
#
#   -k KIND   the build: release (the default), asan or tsan
#   -n N      rounds (20)
#   -j J      tests at once (the machine's cores)
#   -L REGEX  the test programs, by label (each test is labelled with its
#             program): the instrument's and the plug-in's, tests_e2e and
#             tests_plugin, by default; '.' for every program
#   -R REGEX  only the tests whose names match
#   --states [START:STEP]
#             every round in another random state: round r holds every
#             clock the tests hold START + STEP (r - 1) seconds later
#             (KVF_TEST_CLOCK_OFFSET, tests/support/held_clock.h); 7:7 when
#             not given. Without it every round plays the states the tests
#             name, as CI does
#   -v        every test's output kept in the rounds' logs, not only a
#             failed one's: the figures the tests print, state by state
#   --fresh   the build tree made anew first
#
# Prints one line per test that failed ("k of N  name"), then the totals;
# exits 1 when any test failed in any round. The rounds' logs stay in
# build/KIND/repeat/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=release rounds=20 jobs="$(nproc)" labels='^tests_(e2e|plugin)$' names='' states=0 fresh=0
first=7 step=7 verbose=0
while [ $# -gt 0 ]; do
  case "$1" in
    -k) kind="$2"; shift 2 ;;
    -n) rounds="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    -L) labels="$2"; shift 2 ;;
    -R) names="$2"; shift 2 ;;
    --states)
      states=1; shift
      if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+:[0-9]+$ ]]; then
        first="${1%%:*}" step="${1##*:}"; shift
      fi ;;
    -v) verbose=1; shift ;;
    --fresh) fresh=1; shift ;;
    *) echo "repeat_tests.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$rounds" in ''|*[!0-9]*) echo "repeat_tests.sh: -n takes a whole number" >&2; exit 2 ;; esac
[ "$fresh" = 1 ] && rm -rf "build/$kind"
bash scripts/build.sh "$kind"
logs="build/$kind/repeat"
rm -rf "$logs"
mkdir -p "$logs"
selection=(-L "$labels")
[ -n "$names" ] && selection+=(-R "$names")
total="$( (cd "build/$kind" && ctest -N "${selection[@]}") | sed -n 's/^Total Tests: //p')"
echo "== $total tests of build/$kind, $rounds rounds, $jobs at once$([ "$states" = 1 ] && echo ", a random state a round (offsets $first, $((first + step)), ...)")"
started=$SECONDS
for ((r = 1; r <= rounds; ++r)); do
  offset=0
  [ "$states" = 1 ] && offset=$((first + step * (r - 1)))
  # ctest's exit status only says that some test failed; the log says which.
  (cd "build/$kind" && KVF_TEST_CLOCK_OFFSET="$offset" \
     ctest "${selection[@]}" -j "$jobs" --timeout 600 --output-on-failure $([ "$verbose" = 1 ] && echo -V)) >"$logs/round_$r.log" 2>&1 || true
  failed="$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Child aborted\|Exception\|Not Run\).*/\1/p' \
              "$logs/round_$r.log" | sort -u)"
  printf '%s\n' "$failed" | sed '/^$/d' >"$logs/failed_$r.txt"
  echo "round $r (offset $offset s): $(wc -l <"$logs/failed_$r.txt") failed, $((SECONDS - started)) s so far"
done
echo "== failures over $rounds rounds"
cat "$logs"/failed_*.txt | sort | uniq -c | sort -rn | awk -v n="$rounds" '{c = $1; $1 = ""; printf "%3d of %d %s\n", c, n, $0}' \
  | tee "$logs/summary.txt"
if [ -s "$logs/summary.txt" ]; then
  echo "== $(wc -l <"$logs/summary.txt") of $total tests failed at least once"
  exit 1
fi
echo "== none of the $total tests failed in $rounds rounds"
