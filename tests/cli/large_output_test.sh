#!/usr/bin/env bash
# The filter writing past 2 GiB into standard output redirected to a file,
# with more output after it: `{ wavfilteriir filter big.wav -; printf
# TRAILER; } > out` leaves the WAV whole and TRAILER after it. The command
# moves the shared file offset past what the library wrote, which needs the
# file's size beyond 32 bits. The source is sparse: a header, then silence.
# Arguments: wavfilteriir wavprobe
set -u
cli=$1
probe=$2
. "$(dirname "$0")/../support/cli_checks.sh"

"$probe" generate "$dir/small.wav" >/dev/null
head -c 44 "$dir/small.wav" >"$dir/big.wav"
size=$((44 + (1 << 31) + (100 << 20)))  # 2.1 GiB, whole frames
truncate -s "$size" "$dir/big.wav"
rm "$dir/small.wav"

{ "$cli" filter "$dir/big.wav" - 2>"$dir/err"; status=$?; printf TRAILER; } >"$dir/out"
check "the filter succeeds" test "$status" -eq 0
check "the output is the WAV's bytes, then the trailer" test "$(stat -c %s "$dir/out")" -eq $((size + 7))
check "the header is the source's" cmp -s -n 44 "$dir/big.wav" "$dir/out"
check "the trailer follows the WAV" test "$(tail -c 7 "$dir/out")" = TRAILER
check "silence filters to silence up to the last frame" \
  cmp -s -i 44:44 -n $((size - 44)) "$dir/big.wav" "$dir/out"
finish
