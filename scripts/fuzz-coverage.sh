#!/usr/bin/env bash
# The line coverage of one CI-length fuzz run: runs scripts/fuzz.sh (its
# FUZZ_SECONDS and FUZZ_WORKERS apply), then replays the corpus each target
# grew, and the inputs that once crashed it, through the targets built with
# clang's source-based coverage (the fuzz-coverage preset, no sanitizers),
# and prints llvm-cov's report of the library's files. --reuse replays the
# corpus the last scripts/fuzz.sh left instead of running it again.
#
# Prints the covered share of lines of each file under src/, and fails when
# one of the files the whole-file target is there for covers less than the
# floor (FUZZ_COVERAGE_FLOOR, 85 %). The per-line listing, as HTML, is left
# in build-fuzz-coverage/html/index.html.
set -euo pipefail
cd "$(dirname "$0")/.."
reuse=false
for flag in "$@"; do
  case $flag in
    --reuse) reuse=true ;;
    *) echo "usage: $0 [--reuse]" >&2; exit 2 ;;
  esac
done
floor=${FUZZ_COVERAGE_FLOOR:-85}
targets=(sample_layout_fuzz file_filter_fuzz)
watched=(transfer_pipeline.cpp sample_filter.cpp prefix_reader.cpp wav_file_filter.cpp)

scripts/install-deps.sh --coverage
if ! $reuse; then scripts/fuzz.sh; fi
for target in "${targets[@]}"; do
  if [ ! -d "build-fuzz/corpus/$target" ]; then
    echo "no corpus of $target: run scripts/fuzz.sh first" >&2
    exit 1
  fi
done

cmake --preset fuzz-coverage >/dev/null
# Only the targets: nothing else in this build links libFuzzer.
cmake --build --preset fuzz-coverage --target "${targets[@]}"
# The LLVM tools of the clang that built it.
version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
tool() { if command -v "$1-$version" >/dev/null; then echo "$1-$version"; else echo "$1"; fi; }
profdata=$(tool llvm-profdata) cov=$(tool llvm-cov)

out=build-fuzz-coverage
rm -rf "$out/profiles" "$out/html"
mkdir -p "$out/profiles"
objects=()
for target in "${targets[@]}"; do
  # -runs=0: each input once, then stop.
  LLVM_PROFILE_FILE="$PWD/$out/profiles/$target-%p.profraw" \
    "$out/fuzz/$target" -runs=0 -max_len=8192 -timeout=10 \
    "build-fuzz/corpus/$target" "fuzz/regressions/$target" >"$out/$target-replay.log" 2>&1
  objects+=(-object "$out/fuzz/$target")
done
"$profdata" merge -sparse "$out"/profiles/*.profraw -o "$out/fuzz.profdata"

sources=("$PWD"/src/*/*.cpp)
"$cov" report -instr-profile="$out/fuzz.profdata" "${objects[@]:1}" "${sources[@]}" |
  tee "$out/report.txt"
"$cov" show -format=html -output-dir="$out/html" -instr-profile="$out/fuzz.profdata" \
  "${objects[@]:1}" "${sources[@]}" >/dev/null

# The line columns of the report: the file, then regions, functions and
# lines (each total, missed, cover), then branches.
status=0
for file in "${watched[@]}"; do
  cover=$(awk -v f="filter/$file" '$1 ~ f"$" {print $10}' "$out/report.txt" | tr -d %)
  echo "src/filter/$file: ${cover:-?} % of lines (floor $floor %)"
  if [ -z "$cover" ] || awk -v c="$cover" -v f="$floor" 'BEGIN {exit !(c < f)}'; then status=1; fi
done
exit "$status"
