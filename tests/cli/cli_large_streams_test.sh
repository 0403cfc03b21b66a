#!/usr/bin/env bash
# Streams and files past 2 and 4 GiB, as real producers leave them, through
# the command: one case per run (the first argument), each well under a
# minute. Sources that are mostly silence are sparse files: a header, a hole
# and a tail of tones, whose filtered form is known from the tones alone
# (after silence from the start, the filter's state is silence again).
#   sox-stream-past-2gib  sox's unknown-length stream (data size 0x7FFFF000)
#                         goes on past 2 GiB: filtered to its end
#   file-past-2gib        the same size in a file longer than it
#   wrapped-through-pipe  a 4.4 GB file whose sizes were kept modulo 2^32,
#                         through a pipe as from the file
#   rf64-past-4gib        ffmpeg's -rf64 auto output past 4 GiB: an RF64 file,
#                         filtered from the file and from a pipe, kept RF64
# Arguments: case wavfilteriir wavprobe. Skipped (77) without its producer.
set -u
case_name=$1
cli=$2
probe=$3
for tool in sha256sum python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
. "$(dirname "$0")/../support/cli_checks.sh"

le32() { python3 -c "import sys, struct; sys.stdout.buffer.write(struct.pack('<I', $1))"; }
put() {  # file offset bytes...: writes bytes at offset without cutting the file
  printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
put_le32() { le32 "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# Tones and their filtered form, from a call in a fresh process.
tones() {
  "$probe" generate "$dir/tones.wav" >/dev/null
  "$cli" filter "$dir/tones.wav" "$dir/tones-out.wav" >/dev/null
  tail -c +45 "$dir/tones.wav" >"$dir/tail.raw"
  tail -c +45 "$dir/tones-out.wav" >"$dir/tail-filtered.raw"
  tail_bytes=$(stat -c %s "$dir/tail.raw")
}

# A sparse WAV of size bytes: the tones' header with the given data and
# RIFF sizes, a hole, and the tones' samples at the end.
sparse_wav() {  # file size data_size riff_size
  head -c 44 "$dir/tones.wav" >"$1"
  truncate -s $(($2 - tail_bytes)) "$1"
  cat "$dir/tail.raw" >>"$1"
  put_le32 "$1" 40 "$3"
  put_le32 "$1" 4 "$4"
}

# Filters source (a file, or - with the stream on standard input) to
# standard output; keeps the output's length, its last tail_bytes and its
# first 44 bytes.
filter_keeping_the_ends() {  # source
  "$cli" filter "$1" - 2>/dev/null |
    tee -p >(wc -c >"$dir/count") >(head -c 44 >"$dir/head") | tail -c "$tail_bytes" >"$dir/tail-out.raw"
  status=${PIPESTATUS[0]}
  sleep 0.2  # the process substitutions finish their files
}

case $case_name in
sox-stream-past-2gib)
  command -v sox >/dev/null || { echo "sox is not installed: skipped"; exit 77; }
  # 11 700 s of 48 kHz stereo: 2.25 GB after sox's header, whose data size
  # is 0x7FFFF000. The same stream with that size made 0xFFFFFFFF (which
  # always meant "to the end") is filtered beside it.
  unknown() {
    python3 -c '
import sys
head = sys.stdin.buffer.read(44)
sys.stdout.buffer.write(head[:40] + b"\xff\xff\xff\xff")
while chunk := sys.stdin.buffer.read(1 << 20):
    sys.stdout.buffer.write(chunk)'
  }
  sox -R -V1 -n -r 48000 -c 2 -b 16 -t wav - synth 11700 whitenoise vol 0.5 |
    tee -p >(unknown | "$cli" filter - - 2>/dev/null | tail -c +45 | sha256sum >"$dir/reference") |
    tee -p >(head -c 44 >"$dir/sox-head") |
    "$cli" filter - - 2>/dev/null | tee -p >(wc -c >"$dir/count") | tail -c +45 | sha256sum >"$dir/out"
  statuses="${PIPESTATUS[*]}"
  sleep 0.5
  check "sox | filter - - succeeds" test "$statuses" = "0 0 0 0 0 0 0"
  check "sox wrote its unknown-length size" \
    test "$(od -An -tx4 -j40 -N4 "$dir/sox-head" | tr -d ' ')" = 7ffff000
  check "every byte came through" test "$(cat "$dir/count")" -eq $((44 + 11700 * 48000 * 4))
  check "filtered to the end, past 2 GiB" test "$(cat "$dir/out")" = "$(cat "$dir/reference")"
  ;;
file-past-2gib)
  tones
  size=$((44 + 0x7FFFF000 + (100 << 20)))
  sparse_wav "$dir/big.wav" "$size" 0x7FFFF000 0x7FFFF024
  filter_keeping_the_ends "$dir/big.wav"
  check "the filter succeeds" test "$status" -eq 0
  check "as long as the file" test "$(cat "$dir/count")" -eq "$size"
  check "the samples past the stated size are filtered" cmp -s "$dir/tail-out.raw" "$dir/tail-filtered.raw"
  ;;
wrapped-through-pipe)
  tones
  # As sox leaves a 4 416 000 044-byte file: both sizes modulo 2^32.
  size=4416000044
  sparse_wav "$dir/big.wav" "$size" $(((size - 44) % (1 << 32))) $(((size - 8) % (1 << 32)))
  check "the stated data size is 0x0736d000" \
    test "$(od -An -tx4 -j40 -N4 "$dir/big.wav" | tr -d ' ')" = 0736d000
  filter_keeping_the_ends "$dir/big.wav"
  check "from the file: the filter succeeds" test "$status" -eq 0
  check "from the file: filtered to the end" cmp -s "$dir/tail-out.raw" "$dir/tail-filtered.raw"
  cat "$dir/big.wav" | filter_keeping_the_ends -
  check "through a pipe: the filter succeeds" test "$status" -eq 0
  check "through a pipe: as long as the file" test "$(cat "$dir/count")" -eq "$size"
  check "through a pipe: filtered to the end" cmp -s "$dir/tail-out.raw" "$dir/tail-filtered.raw"
  ;;
rf64-past-4gib)
  command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed: skipped"; exit 77; }
  # 23 000 s of 48 kHz stereo: 4.4 GB, which ffmpeg writes as RF64. Not
  # sparse: ffmpeg writes every byte. Removed as soon as it is filtered.
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 23000 \
    -ac 2 -c:a pcm_s16le -rf64 auto "$dir/big.wav"
  check "ffmpeg wrote RF64" test "$(head -c 4 "$dir/big.wav")" = RF64
  head -c 48 "$dir/big.wav" >"$dir/big-head"
  # The same bytes but for the first 48: a RIFF file whose ds64 chunk is
  # JUNK and whose data size 0xFFFFFFFF runs to the end.
  hashes() {  # source: the output's hash from byte 48 on, and its first 48 bytes
    "$cli" filter "$1" - 2>/dev/null | tee -p >(head -c 48 >"$dir/out-head") | tail -c +49 | sha256sum
    sleep 0.2
  }
  from_file=$(hashes "$dir/big.wav")
  check "from the file: the header is copied, RF64 still" cmp -s "$dir/out-head" "$dir/big-head"
  from_pipe=$(cat "$dir/big.wav" | hashes -)
  check "from a pipe: the header is copied, RF64 still" cmp -s "$dir/out-head" "$dir/big-head"
  put "$dir/big.wav" 0 RIFF
  put "$dir/big.wav" 12 JUNK
  reference=$(hashes "$dir/big.wav")
  rm -f "$dir/big.wav"
  check "from the file: samples filtered as the RIFF form's" test "$from_file" = "$reference"
  check "from a pipe: samples filtered as the RIFF form's" test "$from_pipe" = "$reference"
  ;;
*) echo "unknown case $case_name" >&2; exit 2 ;;
esac
finish
