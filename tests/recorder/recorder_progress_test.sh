#!/usr/bin/env bash
# The seconds shown while recording reach standard error as they happen,
# also when a sound server's client library has made standard error
# line-buffered during the device's open (PipeWire's does; here a preloaded
# library does the same to ALSA's open): the first second shows while the
# command still runs, not at its end. Through ALSA's file plugin reading a
# FIFO.
# Arguments: wavfilteriir line-buffering-preload
set -u
cli=$1
preload=$2
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

mkfifo "$dir/capture.fifo" "$dir/progress.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
(while head -c $((block / 10)) /dev/urandom && sleep 0.1; do :; done) >"$dir/capture.fifo" 2>/dev/null &
feeder=$!
trap 'kill "$feeder" 2>/dev/null; rm -rf "$dir"' EXIT

ALSA_CONFIG_PATH=$dir/fifo.conf LD_PRELOAD=$preload \
  "$cli" record "$dir/rec.wav" --seconds 4 </dev/null >/dev/null 2>"$dir/progress.fifo" &
recorder=$!
note_header_at_first_second "$dir/progress.fifo" "$dir/rec.wav" "$dir/seen"
wait "$recorder"
status=$?
check "the recording with standard error into a pipe succeeds" test "$status" -eq 0
check "... and its first second showed while it ran" test "$(cat "$dir/seen" 2>/dev/null)" -lt 4

finish
