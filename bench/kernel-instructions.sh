#!/usr/bin/env bash
# Counts the instructions the block kernel executes per sample on this
# machine, for the built-in coefficients and 1 to 8 channels, in one or more
# builds: block_loop.cpp linked with each build's kernel library filters a
# 128-frame block 100 and then 300 times under callgrind, which counts only
# inside FilterPcm16Block (--toggle-collect); the difference over 200 blocks
# is the whole block, the work around the loops included. An instruction
# count is not a time, but it does not move with the machine's load, and
# two builds' counts tell apart what they execute.
#   bench/kernel-instructions.sh NAME=LIBRARY [NAME=LIBRARY ...]
# LIBRARY is a build's libquorvel_dsp.a (build-bench/src/libquorvel_dsp.a).
# Needs valgrind. Prints figures; passes or fails nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: $0 NAME=LIBRARY ..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# executed PROGRAM BLOCKS CHANNELS: instructions inside FilterPcm16Block.
executed() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" \
    --toggle-collect='quorvel::FilterPcm16Block*' "$1" kernel "$2" "$3" >/dev/null 2>&1 || true
  sed -n 's/^totals: \([0-9]*\).*/\1/p' "$work/out"
}

names=()
for build in "$@"; do
  name=${build%%=*} lib=${build#*=}
  names+=("$name")
  g++ -O2 -std=c++20 -Isrc -Iinclude bench/block_loop.cpp "$lib" -o "$work/loop-$name"
done
printf '%-8s' channels
for name in "${names[@]}"; do printf ' %12s' "$name"; done
printf '   (instructions per sample)\n'
for channels in 1 2 3 4 5 6 7 8; do
  printf '%-8s' "$channels"
  for name in "${names[@]}"; do
    low=$(executed "$work/loop-$name" 100 "$channels")
    high=$(executed "$work/loop-$name" 300 "$channels")
    python3 -c "print(' %12.3f' % (($high - $low) / (200 * 128 * $channels)), end='')"
  done
  echo
done
