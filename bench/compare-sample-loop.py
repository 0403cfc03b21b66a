#!/usr/bin/env python3
"""Runs the sample loop of two or more builds' filter_bench in turn.

    bench/compare-sample-loop.py ROUNDS CPU NAME=PROGRAM NAME=PROGRAM ...

Each round runs every program's BM_FilterBlock cases once (0.1 s each),
pinned to CPU with taskset, in an order reversed from round to round; then
prints per channel count each program's median ns per sample and the median
of the per-round ratios against the first program, with their range in
brackets. Prints figures only.
"""
import json
import statistics
import subprocess
import sys

rounds, cpu = int(sys.argv[1]), sys.argv[2]
programs = [arg.split('=', 1) for arg in sys.argv[3:]]
times = {name: {} for name, _ in programs}
for r in range(rounds):
    for name, program in programs if r % 2 == 0 else programs[::-1]:
        out = subprocess.run(
            ['taskset', '-c', cpu, program, '--benchmark_filter=BM_FilterBlock',
             '--benchmark_min_time=0.1', '--benchmark_format=json'],
            capture_output=True, text=True, check=True).stdout
        for case in json.loads(out)['benchmarks']:
            channels = int(case['name'].split('/')[1])
            # One iteration is a 128-frame block.
            times[name].setdefault(channels, []).append(case['real_time'] / (128 * channels))
first = programs[0][0]
print('channels ' + ' '.join(f'{name:>10}' for name, _ in programs) +
      ''.join(f' {name + "/" + first:>26}' for name, _ in programs[1:]))
for channels in sorted(times[first]):
    medians = [statistics.median(times[name][channels]) for name, _ in programs]
    cells = []
    for name, _ in programs[1:]:
        per_round = [a / b for a, b in zip(times[name][channels], times[first][channels])]
        cells.append(f'{statistics.median(per_round):.3f} [{min(per_round):.3f}-{max(per_round):.3f}]')
    print(f'{channels:8d} ' + ' '.join(f'{m:10.3f}' for m in medians) +
          ''.join(f' {c:>26}' for c in cells))
