#!/usr/bin/env bash
# An overrun in the middle of a recording (ALSA's read reports -EPIPE once,
# from a preloaded shim) is recovered: capture goes on with the fed signal
# to the end of the seconds asked for, instead of ending there. Through
# ALSA's file plugin reading a FIFO fed a square wave.
# Arguments: wavfilteriir overrun_once.so
set -u
cli=$1
shim=$2
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

mkfifo "$dir/capture.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
# 100 ms of +16384, -16384, ...
for _ in $(seq 400); do printf '\000\100\000\300'; done >"$dir/piece.raw"
(while cat "$dir/piece.raw" && sleep 0.1; do :; done) >"$dir/capture.fifo" 2>/dev/null &
feeder=$!
trap 'kill "$feeder" 2>/dev/null; rm -rf "$dir"' EXIT

# The fifth read is about half a second in.
ALSA_CONFIG_PATH=$dir/fifo.conf LD_PRELOAD=$shim QUORVEL_OVERRUN_AT_READ=5 \
  "$cli" record "$dir/rec.wav" --seconds 3 </dev/null >"$dir/out" 2>"$dir/err"
status=$?
check "a recording with an overrun in it succeeds" test "$status" -eq 0
check "... whose read met the overrun" grep -q "overrun_once: overrun reported" "$dir/err"
check "... and holds the 3 s asked for" test "$(stat -c %s "$dir/rec.wav")" = $((44 + 3 * block))
check "... with no word of lost capture" eval '! grep -q "capture was lost" "$dir/err"'
# The last second is the fed wave: nothing but the two levels.
levels=$(tail -c "$block" "$dir/rec.wav" | od -An -v -td2 -w2 | sort -n -u | tr -d ' ' | tr '\n' ' ')
check "... and its last second is the fed signal" test "$levels" = "-16384 16384 "

finish
