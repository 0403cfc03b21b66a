#!/usr/bin/env bash
# The command on a terminal, which `script` gives it: record shows each
# second's peak level when standard error is a terminal, and not otherwise;
# filter does not read a WAV file from a terminal or write one to it. The
# capture source is ALSA's file plugin on a private configuration, fed a
# square wave at half of full scale (-6.0 dBFS) through a FIFO.
# Arguments: wavfilteriir wavprobe. Skipped (77) without script(1).
set -u
cli=$1
probe=$2
command -v script >/dev/null || { echo "script(1) is not installed: skipped"; exit 77; }
. "$(dirname "$0")/../support/cli_checks.sh"

on_terminal() {  # a shell command, run with a terminal on all three streams
  script -qec "$1" /dev/null
}

"$probe" generate "$dir/in.wav" >/dev/null
out=$(on_terminal "'$cli' filter '$dir/in.wav' -")
status=$?
check "filter does not write a WAV file to a terminal" test "$status" -eq 1
check "... and says why" grep -qF "not written to a terminal" <<<"$out"
check "... and writes nothing there" eval '! grep -qF RIFF <<<"$out"'
out=$(on_terminal "timeout 10 '$cli' filter - '$dir/out.wav'")
status=$?
check "filter does not wait for a WAV file typed on a terminal" test "$status" -eq 1
check "... and says why" grep -qF "not read from a terminal" <<<"$out"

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
on_terminal "'$cli' record '$dir/tty.wav' --seconds 3 </dev/null" >"$dir/tty.out"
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
