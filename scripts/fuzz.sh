#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from the generated seed corpus plus every input
# that once crashed it. A crash stops the run with a non-zero status and
# leaves the input in build-fuzz/crashes/TARGET/; commit it to
# fuzz/regressions/TARGET/ with the fix, and the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests --fuzz
seconds=${FUZZ_SECONDS:-60}

# The seed corpus comes from the project's own generator, in the normal build.
cmake --preset default >/dev/null
cmake --build --preset default --target make_seed_corpus
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

for target in sample_layout_fuzz file_filter_fuzz; do
  corpus=build-fuzz/corpus/$target
  crashes=build-fuzz/crashes/$target
  rm -rf "$corpus" "$crashes"
  mkdir -p "$corpus" "$crashes"
  build/fuzz/make_seed_corpus "$corpus" >/dev/null
  cp fuzz/regressions/$target/* "$corpus"/ 2>/dev/null || true
  echo "== $target for ${seconds} s"
  if ! build-fuzz/fuzz/$target -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" \
      >"build-fuzz/$target.log" 2>&1; then
    tail -n 60 "build-fuzz/$target.log"
    echo "$target found a failing input: $(ls "$crashes")" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$target.log" || true
done
