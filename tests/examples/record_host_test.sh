#!/usr/bin/env bash
# The recording example (examples/record_host.c) run as its comment says,
# against a real capture source: ALSA's file plugin reading a FIFO that is
# fed a known signal (a private ALSA configuration, no hardware, no sound
# server). Enter ends it; the file holds the whole seconds it prints, under
# a header that counts them, the fed signal from the start. Skipped (77)
# where ALSA's library cannot be loaded.
# Arguments: record_host
set -u
host=$1
. "$(dirname "$0")/../support/cli_checks.sh"

le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}
mkfifo "$dir/capture.fifo" "$dir/enter.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
export ALSA_CONFIG_PATH=$dir/fifo.conf
# 100 ms periods of the sample 0x1234 (8000 Hz mono S16_LE), then the FIFO
# kept open with nothing more, as a source gone quiet.
for _ in $(seq 800); do printf '\x34\x12'; done >"$dir/period.raw"
feed() {
  for _ in $(seq 100); do cat "$dir/period.raw"; sleep 0.1; done
  exec sleep 60
}
feed >"$dir/capture.fifo" 2>/dev/null &
feeder=$!
trap 'kill "$feeder" 2>/dev/null; wait "$feeder" 2>/dev/null; rm -rf "$dir"' EXIT

# Enter comes once the example says it records, and a second or two later.
"$host" "$dir/rec.wav" <"$dir/enter.fifo" >"$dir/out" 2>"$dir/err" &
recorder=$!
{
  for _ in $(seq 200); do
    grep -q '^recording' "$dir/err" 2>/dev/null && break
    kill -0 "$recorder" 2>/dev/null || break
    sleep 0.05
  done
  sleep 1.5
  echo
} >"$dir/enter.fifo"
wait "$recorder"
status=$?

alsa_installed() {  # libasound.so.2 on the loader's path or in a system folder
  local IFS=: folder
  for folder in ${LD_LIBRARY_PATH:-} /lib /usr/lib /lib/* /usr/lib/*; do
    [ -e "$folder/libasound.so.2" ] && return 0
  done
  return 1
}
if [ "$status" -ne 0 ] && grep -qx 'start=1' "$dir/out" && ! alsa_installed; then
  echo "ALSA's library libasound.so.2 cannot be loaded here: skipped"
  exit 77
fi
check "the example exits 0" test "$status" -eq 0
seconds=$(sed -n 's/^seconds=\([0-9]*\)$/\1/p' "$dir/out")
check "... printing the seconds written" test -n "$seconds"
seconds=${seconds:-0}
check "... at least one" test "$seconds" -ge 1
check "the file holds those seconds whole" test "$(stat -c %s "$dir/rec.wav")" = $((44 + block * seconds))
check "... which its header counts" test "$(le32 "$dir/rec.wav" 40)" = $((block * seconds))
check "... the fed signal from the start: the first second is all 0x1234" \
  eval 'test "$(od -An -v -tx2 -j 44 -N "$block" "$dir/rec.wav" | tr -s " " "\n" | grep -v "^$" | sort -u)" = 1234'

finish
