#!/usr/bin/env bash
# "-" as the destination works in a pipeline: sox reads the filtered WAV from
# the command's standard output, and the Samples= line stays out of it.
# Arguments: wavfilteriir wavprobe. Skipped (77) without sox.
set -u
cli=$1
probe=$2
command -v sox >/dev/null || { echo "sox is not installed: skipped"; exit 77; }
. "$(dirname "$0")/cli_checks.sh"

"$probe" generate "$dir/in.wav" >/dev/null
"$cli" filter "$dir/in.wav" "$dir/out.wav" >/dev/null
"$cli" filter "$dir/in.wav" - 2>"$dir/err" | sox -t wav - -t raw "$dir/piped.raw"
statuses="${PIPESTATUS[*]}"
check "both ends of the pipe succeed" test "$statuses" = "0 0"
check "sox reads exactly the filtered samples" cmp -s <(tail -c +45 "$dir/out.wav") "$dir/piped.raw"
check "the Samples= line is on standard error" test "$(cat "$dir/err")" = "Samples=176400"

# /dev/stdout names the same pipe: the same WAV, and the line kept out of it.
"$cli" filter "$dir/in.wav" /dev/stdout 2>"$dir/err" | sox -t wav - -t raw "$dir/named.raw"
statuses="${PIPESTATUS[*]}"
check "through /dev/stdout both ends succeed" test "$statuses" = "0 0"
check "through /dev/stdout sox reads exactly the filtered samples" \
  cmp -s <(tail -c +45 "$dir/out.wav") "$dir/named.raw"

# And the other way: standard input from a pipe, standard output into sox.
"$cli" filter - - <"$dir/in.wav" 2>/dev/null | sox -t wav - "$dir/piped.wav"
check "sox's file has the filtered samples and rate" \
  eval 'test "$(soxi -r "$dir/piped.wav")" = 44100 && test "$(soxi -s "$dir/piped.wav")" = 88200'

finish
