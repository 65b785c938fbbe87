#!/usr/bin/env python3
"""Times one benchmark program against two builds of the engine library,
run by run interleaved on one pinned core, and prints per passage the
median of the per-round ratios (new / old) and their spread.

  scripts/compare_cost.py PROGRAM OLD_LIB OLD_ROOT NEW_LIB NEW_ROOT
      [--rounds N] [--core C] [--filter REGEX] [--counters a,b,...]
      [--min-time S] [--json FILE]

PROGRAM is a Google Benchmark program of bench/ that loads the library
through KVF_BENCH_PLUGIN and its install root through
KVF_BENCH_INSTALL_ROOT (bench_plugin_cost, bench_plugin_render, ...). Each
of the N rounds (default 4) runs the program once for each library, one
after the other, pinned to core C (default: the last core) by taskset; the
order of the two alternates from round to round (old first in even rounds),
so that a drift of the machine weighs on both alike. A run covers every
benchmark the filter selects (--benchmark_filter; default all; a negative filter is written
--filter=-REGEX).

For every benchmark, the ratio of its CPU time per iteration (cpu_time, the
time the program reports: the process's CPU when it measures that) in the
new run to the old run of the same round; printed: the median of those
ratios over the rounds and their range (min-max), beside the median times
of both. Counters named by --counters (default those of bench_worst_blocks:
steady_ms, event_ms, worst_ms, event_ratio, worst_ratio, set_ms; and
bench_plugin_cost's us_per_block) are printed the same way where a benchmark reports them, as
each library's median over the rounds and the median of the per-round
ratios. --json keeps every run's figures in one file. The label (a factory
sound's name) of each library's run is shown where it has one.

Exit status: 0, or 1 when a run failed or a benchmark of one library was
skipped with an error.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

DEFAULT_COUNTERS = 'steady_ms,event_ms,worst_ms,event_ratio,worst_ratio,set_ms,us_per_block'


def run(program, lib, root, core, filt, min_time):
    """One run of the program with the library and root; {name: record}."""
    with tempfile.NamedTemporaryFile(suffix='.json', delete=False) as f:
        out = f.name
    env = dict(os.environ, KVF_BENCH_PLUGIN=lib, KVF_BENCH_INSTALL_ROOT=root)
    env.pop('KVF_BENCH_BRIEF', None)
    cmd = ['taskset', '-c', str(core), program, '--benchmark_out=' + out, '--benchmark_out_format=json']
    if filt:
        cmd.append('--benchmark_filter=' + filt)
    if min_time:
        cmd.append('--benchmark_min_time=' + min_time)
    try:
        done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit('%s failed with %s (exit %d)' % (program, lib, done.returncode))
        with open(out) as f:
            data = json.load(f)
    finally:
        os.unlink(out)
    records = {}
    for b in data['benchmarks']:
        if b.get('run_type', 'iteration') != 'iteration':
            continue
        records[b['name']] = b
    return records


def spread(values):
    return '%.3f-%.3f' % (min(values), max(values)) if values else '-'


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('program')
    parser.add_argument('old_lib')
    parser.add_argument('old_root')
    parser.add_argument('new_lib')
    parser.add_argument('new_root')
    parser.add_argument('--rounds', type=int, default=4)
    parser.add_argument('--core', type=int, default=(os.cpu_count() or 1) - 1)
    parser.add_argument('--filter', default='')
    parser.add_argument('--counters', default=DEFAULT_COUNTERS)
    parser.add_argument('--min-time', default='', help='--benchmark_min_time of each run (seconds, e.g. 2)')
    parser.add_argument('--json', default='', help='a file for every run\'s figures')
    args = parser.parse_args()
    counters = [c for c in args.counters.split(',') if c]

    rounds = []  # [{'old': records, 'new': records}]
    for r in range(args.rounds):
        order = ['old', 'new'] if r % 2 == 0 else ['new', 'old']
        runs = {}
        for which in order:
            lib, root = (args.old_lib, args.old_root) if which == 'old' else (args.new_lib, args.new_root)
            runs[which] = run(args.program, lib, root, args.core, args.filter, args.min_time)
            sys.stderr.write('round %d/%d: %s done\n' % (r + 1, args.rounds, which))
        rounds.append(runs)
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(rounds, f, indent=1)

    failed = False
    names = [n for n in rounds[0]['new'] if n in rounds[0]['old']]
    print('%-64s %12s %12s %8s %13s  %s' % ('benchmark', 'old cpu', 'new cpu', 'new/old', 'spread', 'label'))
    for name in names:
        per = [(rd['old'].get(name), rd['new'].get(name)) for rd in rounds]
        errors = [b.get('error_message') for pair in per for b in pair if b and b.get('error_occurred')]
        if errors:
            failed = True
            print('%-64s skipped: %s' % (name, errors[0]))
            continue
        per = [(o, n) for o, n in per if o and n]
        unit = per[0][1].get('time_unit', 'ns')
        ratios = [n['cpu_time'] / o['cpu_time'] for o, n in per if o['cpu_time'] > 0]
        labels = {per[0][0].get('label', ''), per[0][1].get('label', '')} - {''}
        print('%-64s %9.2f %-2s %9.2f %-2s %8.3f %13s  %s' % (
            name, statistics.median(o['cpu_time'] for o, _ in per), unit,
            statistics.median(n['cpu_time'] for _, n in per), unit,
            statistics.median(ratios) if ratios else float('nan'), spread(ratios), ' / '.join(sorted(labels))))
        for c in counters:
            if c not in per[0][0] or c not in per[0][1]:
                continue
            olds = [o[c] for o, _ in per]
            news = [n[c] for _, n in per]
            cr = [n / o for o, n in zip(olds, news) if o > 0]
            print('%-64s %12.4f %12.4f %8.3f %13s' % (
                '  ' + c, statistics.median(olds), statistics.median(news),
                statistics.median(cr) if cr else float('nan'), spread(cr)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
