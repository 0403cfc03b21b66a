#!/usr/bin/env bash
# Counts the instructions the ARM builds' block kernel executes per sample
# under qemu-user, for the built-in coefficients: a small program
# (block_loop.cpp) linked statically with each build's kernel filters a
# 128-frame block 100 and then 300 times, qemu logs every translated block
# and every execution of one (-d in_asm,exec,nochain), and the instructions
# that lie inside the kernel's functions (their extents from nm) are summed.
# The difference of the two runs over 200 blocks leaves out
# the start and end of the process: what remains is the whole block, the
# work around the loops included. Needs build-aarch64/ and build-armhf/
# (scripts/test-arm.sh builds both), or the libraries named by
# AARCH64_DSP_LIB and ARMHF_DSP_LIB (another build's libquorvel_dsp.a).
#   bench/arm-instructions.sh [CHANNELS ...]     (default: 2)
# Prints figures; passes or fails nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count LOG NM_FILE PATTERN: instructions executed inside the functions whose
# demangled names match PATTERN.
count() {
  python3 - "$1" "$2" "$3" <<'PY'
import re, sys
log, nm_file, pattern = sys.argv[1:]
ranges = []
for line in open(nm_file):
    m = re.match(r'([0-9a-f]+) ([0-9a-f]+) [tT] (.*)', line)
    if m and re.search(pattern, m[3]):
        start = int(m[1], 16)
        ranges.append((start, start + int(m[2], 16)))
inside = lambda a: any(lo <= a < hi for lo, hi in ranges)
blocks, current, total = {}, None, 0
for line in open(log, errors='replace'):
    if line.startswith('IN:'):
        current = []
        continue
    m = re.match(r'0x([0-9a-f]+):\s', line)
    if current is not None and m:
        current.append(int(m[1], 16))
        continue
    if current:
        blocks[current[0]] = sum(1 for a in current if inside(a))
        current = None
    t = re.match(r'Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/', line)
    if t:
        total += blocks.get(int(t[1], 16), 0)
print(total)
PY
}

channel_counts=("$@")
((${#channel_counts[@]})) || channel_counts=(2)
for arch in aarch64 armhf; do
  case $arch in
    aarch64) triple=aarch64-linux-gnu qemu=qemu-aarch64 kernel=FilterChunks lib=${AARCH64_DSP_LIB:-} ;;
    armhf) triple=arm-linux-gnueabihf qemu=qemu-arm kernel=FilterLong lib=${ARMHF_DSP_LIB:-} ;;
  esac
  lib=${lib:-build-$arch/src/libquorvel_dsp.a}
  [[ -f $lib ]] || { echo "$arch: $lib missing (scripts/test-arm.sh builds it)"; continue; }
  program=$work/loop-$arch
  "$triple-g++" -O2 -std=c++20 -static -Isrc -Iinclude bench/block_loop.cpp "$lib" -o "$program"
  "$triple-nm" -S -C "$program" > "$work/nm-$arch"
  for channels in "${channel_counts[@]}"; do
    for path in kernel portable; do
      if [[ $path == kernel ]]; then
        [[ $arch == aarch64 ]] && pattern="$kernel<.*, ${channels}u>" || pattern="$kernel<${channels}u>"
      else
        # The portable path is instantiated for one, two and any count.
        ((channels <= 2)) && pattern="FilterBlockPortable<${channels}u>" || pattern='FilterBlockPortable<8u>'
      fi
      declare -A executed=()
      for blocks in 100 300; do
        "$qemu" -d in_asm,exec,nochain -D "$work/log" "$program" "$path" "$blocks" "$channels" || true
        executed[$blocks]=$(count "$work/log" "$work/nm-$arch" "$pattern")
      done
      python3 -c "print('$arch $path, $channels channels: %.2f instructions per sample, whole 128-frame blocks' % ((${executed[300]} - ${executed[100]}) / (200 * 128 * $channels)))"
    done
  done
done
