#!/usr/bin/env python3
"""A profile of the work under one function: reads `perf script -F ip,sym`
of a recording with call chains and prints, for the samples whose chain
holds a frame matching PATTERN, the share of each leaf function (self
time) and of each function on the chains (inclusive time).

  KVF_BENCH_PLUGIN=LIB KVF_BENCH_INSTALL_ROOT=ROOT \\
    perf record --call-graph dwarf,16384 -F 1000 -o idle.data -- \\
    taskset -c 6 build/release/bench_plugin_cost \\
    --benchmark_filter=BM_IdleInstancesPlaying --benchmark_min_time=2
  perf script -i idle.data -F ip,sym | scripts/perf_under.py processReplacing [MIN_PERCENT]

With PATTERN processReplacing, a benchmark's setup (making instances,
building graphs) drops out and only the host's blocks are left. Samples
whose chain perf cannot unwind (the AVX-512 kernels of the mode bank lose
theirs) drop out too: compare a flat `perf report --sort symbol` of a long
run (--benchmark_min_time=6), where a passage's setup is small, before
reading the shares of such kernels.
"""
import collections
import re
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pattern = re.compile(sys.argv[1])
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    leaves, inclusive = collections.Counter(), collections.Counter()
    total = under = 0
    frames = []

    def flush():
        nonlocal total, under
        if not frames:
            return
        total += 1
        if any(pattern.search(f) for f in frames):
            under += 1
            leaves[frames[0]] += 1
            for f in set(frames):
                inclusive[f] += 1

    for line in sys.stdin:
        line = line.rstrip('\n')
        if not line.strip():
            flush()
            frames = []
            continue
        m = re.match(r'\s+[0-9a-f]+\s+(.*)$', line)
        if m:
            frames.append(re.sub(r'\+0x[0-9a-f]+$', '', m.group(1)))
    flush()
    print('samples under %s: %d of %d' % (sys.argv[1], under, total))
    if not under:
        return
    for title, counts in (('self', leaves), ('inclusive', inclusive)):
        print('%s:' % title)
        for sym, c in counts.most_common():
            if 100.0 * c / under < limit:
                break
            print('%6.2f%%  %s' % (100.0 * c / under, sym[:110]))


if __name__ == '__main__':
    main()
