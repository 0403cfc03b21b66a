#!/usr/bin/env bash
# Builds optimised into build-bench/ and runs every benchmark: whole files
# against copying them and against other tools, peak memory, the sample loop,
# the recorder, and many files in parallel processes. Not part of the tests;
# nothing here passes or fails.
#   bench/run.sh [--mib N] [--runs N]      (passed to the whole-file bench)
# The floor matrix (sizes, core counts, destinations) is a separate run:
#   build-bench/bench/whole_file_bench --matrix [--sizes 1,10] [--runs 3]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target whole_file_bench filter_bench recorder_bench cycle_facts

cpu_field() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2 | xargs; }
echo "== machine: $(cpu_field 'model name'), family $(cpu_field 'cpu family') model" \
  "$(cpu_field 'model') stepping $(cpu_field 'stepping'), $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== processor facts (one core)"
taskset -c 0 build-bench/bench/cycle_facts
echo
echo "== whole files"
build-bench/bench/whole_file_bench "$@"
echo
echo "== sample loop (128-frame blocks)"
build-bench/bench/filter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_counters_tabular=true 2>/dev/null | grep -E 'median|^Benchmark|^-'
echo
echo "== recorder"
build-bench/bench/recorder_bench
echo
echo "== many files, one process per file"
bench/many_files.sh
