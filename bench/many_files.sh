#!/usr/bin/env bash
# Throughput of docs/recipes.md's mirror-tree recipe (find | xargs -P N, one
# wavfilteriir per file) from 1 process to every core, on a generated tree
# of WAV files. Prints files/s and MiB/s per process count, the medians of
# several rounds, and each count's speed-up over 1 process taken within
# each round. Not a test: nothing here passes or fails.
#   bench/many_files.sh [--files N] [--seconds S] [--rounds R] [--procs "1 2 4 ..."]
# Defaults: 96 files of 20 s of 44100 Hz stereo (3.4 MiB each), 5 rounds,
# process counts 1 2 4 ... up to nproc, and nproc itself.
set -euo pipefail
cd "$(dirname "$0")/.."
files=96
seconds=20
rounds=5
procs=""
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --procs) procs=$2; shift 2 ;;
    *) echo "usage: bench/many_files.sh [--files N] [--seconds S] [--rounds R] [--procs LIST]" >&2; exit 2 ;;
  esac
done
cores=$(nproc)
if [ -z "$procs" ]; then
  for ((p = 1; p < cores; p *= 2)); do procs+="$p "; done
  procs+=$cores
fi

scripts/install-deps.sh --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target wavfilteriir >/dev/null
export PATH=$PWD/build-bench/cli:$PATH

work=build-bench/many-files
rm -rf "$work"
mkdir -p "$work/music"
# One noise file, copied into a tree of 8 folders: the filter's speed does
# not depend on the samples, and copies keep generation short.
sox -q -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth "$seconds" whitenoise vol 0.25
for ((i = 0; i < files; i++)); do
  mkdir -p "$work/music/set$((i % 8))"
  cp "$work/noise.wav" "$work/music/set$((i % 8))/take$i.wav"
done
bytes=$(find "$work/music" -name '*.wav' -printf '%s\n' | awk '{ s += $1 } END { print s }')
mib=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')

# The mirror recipe of docs/recipes.md, with the process count as a parameter.
run() {  # processes; prints the wall time in seconds
  rm -rf "$work/lowpass"
  local start end
  start=$(date +%s.%N)
  (cd "$work/music" && find . -iname '*.wav' -print0 |
    xargs -0 -P"$1" -n1 sh -c 'mkdir -p "../lowpass/${1%/*}" &&
      wavfilteriir filter "$1" "../lowpass/$1" >/dev/null' sh)
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $cores cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $files files, $mib MiB in all; process counts: $procs; $rounds rounds"
run "$cores" >/dev/null # page cache and binaries warm

declare -A times
read -r -a counts <<<"$procs"
for ((r = 0; r < rounds; r++)); do
  # Each round runs every count once, starting one further along, so no
  # count always runs first or last.
  for ((k = 0; k < ${#counts[@]}; k++)); do
    p=${counts[$(((k + r) % ${#counts[@]}))]}
    times[$p]+="$(run "$p") "
  done
done
rm -rf "$work"

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%9s %10s %9s %9s %13s\n' processes "median s" files/s MiB/s "speed-up"
base=(${times[${counts[0]}]})
for p in "${counts[@]}"; do
  t=(${times[$p]})
  m=$(printf '%s ' "${t[@]}" | median)
  ratios=$(for ((r = 0; r < rounds; r++)); do awk -v a="${base[$r]}" -v b="${t[$r]}" 'BEGIN { printf "%.3f ", a / b }'; done)
  speedup=$(printf '%s' "$ratios" | median)
  awk -v p="$p" -v m="$m" -v n="$files" -v mib="$mib" -v s="$speedup" \
    'BEGIN { printf "%9d %10.3f %9.1f %9.0f %12.2fx\n", p, m, n / m, mib / m, s }'
done
