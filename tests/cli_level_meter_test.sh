#!/usr/bin/env bash
# record shows each second's peak level when standard error is a terminal,
# and not otherwise. The capture source is ALSA's file plugin on a private
# configuration, fed a square wave at half of full scale (-6.0 dBFS) through
# a FIFO; `script` gives the command a terminal.
# Arguments: wavfilteriir. Skipped (77) without script(1).
set -u
cli=$1
command -v script >/dev/null || { echo "script(1) is not installed: skipped"; exit 77; }
. "$(dirname "$0")/cli_checks.sh"

mkfifo "$dir/capture.fifo"
cat >"$dir/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "/dev/null"
  infile "$dir/capture.fifo"
  format "raw"
}
CONF
export ALSA_CONFIG_PATH=$dir/asound.conf
# 100 ms of +16384, -16384, ...: one atomic FIFO write per period.
for _ in $(seq 400); do printf '\000\100\000\300'; done >"$dir/piece.raw"

feed() {  # in the background, until killed
  while :; do
    cat "$dir/piece.raw" || sleep 0.1
    sleep 0.1
  done >"$dir/capture.fifo" 2>/dev/null
}

feed &
feeder=$!
script -qec "'$cli' record '$dir/tty.wav' --seconds 3 </dev/null" /dev/null >"$dir/tty.out"
status=$?
kill "$feeder" 2>/dev/null
wait "$feeder" 2>/dev/null
check "the recording on a terminal succeeds" test "$status" -eq 0
check "a terminal shows the level of a second with its bar" \
  grep -qF -- "-6.0 dBFS |##################  |" "$dir/tty.out"

feed &
feeder=$!
"$cli" record "$dir/file.wav" --seconds 2 </dev/null >/dev/null 2>"$dir/file.err"
status=$?
kill "$feeder" 2>/dev/null
wait "$feeder" 2>/dev/null
check "the recording with standard error in a file succeeds" test "$status" -eq 0
check "a file gets the elapsed seconds" grep -q "2 s" "$dir/file.err"
check "... and no level" eval '! grep -q dBFS "$dir/file.err"'

finish
