#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) on as many workers as the machine has cores (at
# least 2; FUZZ_WORKERS to choose), from the generated seed corpus plus every
# input that once crashed it (FUZZ_TARGETS: only the targets it names).
# Prints the runs each target made: fewer than the floor it prints with them
# (10^6 per 60 s, in proportion for other times; FUZZ_FLOOR to choose) fail.
# So does a crash, which leaves the input in build-fuzz/crashes/TARGET/:
# commit it to fuzz/regressions/TARGET/ with the fix, and the test suite
# replays it. The corpus each run grew stays in build-fuzz/corpus/TARGET/
# (scripts/fuzz-coverage.sh reports its coverage).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests --fuzz
seconds=${FUZZ_SECONDS:-60}
workers=${FUZZ_WORKERS:-$(nproc)}
if [ "$workers" -lt 2 ]; then workers=2; fi
floor=${FUZZ_FLOOR:-$((1000000 * seconds / 60))}
# The cores this process may run on ("0-3,8" and the like, one by one).
cpus=()
IFS=, read -r -a ranges < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
for range in "${ranges[@]}"; do
  for ((c = ${range%-*}; c <= ${range#*-}; c++)); do cpus+=("$c"); done
done

# The seed corpus comes from the project's own generator, in the normal build.
cmake --preset default >/dev/null
cmake --build --preset default --target make_seed_corpus
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

failed=0
for target in ${FUZZ_TARGETS:-sample_layout_fuzz file_filter_fuzz}; do
  corpus=build-fuzz/corpus/$target
  crashes=build-fuzz/crashes/$target
  logs=build-fuzz/logs/$target
  rm -rf "$corpus" "$crashes" "$logs"
  mkdir -p "$corpus" "$crashes" "$logs"
  # The whole-file target's inputs end in a plan (fuzz/file_filter_plan.h).
  seed_options=()
  if [ "$target" = file_filter_fuzz ]; then seed_options=(--with-plans); fi
  build/fuzz/make_seed_corpus "$corpus" "${seed_options[@]}" >/dev/null
  cp fuzz/regressions/$target/* "$corpus"/ 2>/dev/null || true
  echo "== $target for ${seconds} s on $workers workers"
  # One libFuzzer process per worker, all growing the one corpus, each with
  # a log of its own and held to a core of its own: the whole-file target's
  # helper threads hand each transfer on to one another, which costs a few
  # times more between cores than on one.
  pids=()
  for ((i = 0; i < workers; i++)); do
    taskset -c "${cpus[i % ${#cpus[@]}]}" "build-fuzz/fuzz/$target" \
      -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$logs/fuzz-$i.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  runs=$(cat "$logs"/fuzz-*.log 2>/dev/null |
    sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  echo "$target: $runs runs in ${seconds} s on $workers workers (floor $floor)"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$crashes")" ]; then
    for log in "$logs"/fuzz-*.log; do
      if grep -q -E '^==[0-9]+==ERROR|^SUMMARY|deadly signal|file_filter_fuzz:' "$log"; then
        tail -n 60 "$log"
      fi
    done
    echo "$target found a failing input: $(ls "$crashes")" >&2
    exit 1
  fi
  if [ "$runs" -lt "$floor" ]; then
    echo "$target ran $runs inputs, below the floor of $floor" >&2
    failed=1
  fi
done
exit "$failed"
