#!/usr/bin/env bash
# wavfilteriir.exe records under wine through wine's waveIn from the capture
# source of with_capture_source.sh, which this script feeds a square wave at
# half of full scale; --seconds and Enter on standard input end a recording
# promptly, with a true header; --seconds 2 gives exactly two whole seconds.
# Arguments: WINEPREFIX wavfilteriir.exe EMULATOR...
set -u
prefix=$1
cli=$2
shift 2
wine=("$@")
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

win() { local p="Z:$1"; echo "${p//\//\\}"; }
text() { tr -d '\r' <"$1"; }
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
WINEPREFIX=$prefix wineserver -p30 </dev/null >/dev/null 2>&1

if [ -z "${QUORVEL_TEST_CAPTURE_FIFO_UNIX:-}" ]; then
  echo "skipped: no capture source (run this through with_capture_source.sh)"
  exit 77
fi
# 100 ms of +16384, -16384, ...
for _ in $(seq 400); do printf '\000\100\000\300'; done >"$dir/piece.raw"
while :; do
  cat "$dir/piece.raw" || sleep 0.1
  sleep 0.1
done >"$QUORVEL_TEST_CAPTURE_FIFO_UNIX" 2>/dev/null &
feeder=$!
trap 'kill "$feeder" 2>/dev/null; rm -rf "$dir"' EXIT

# Liveness only: a recording that does not end cannot meet it.
bound=30
seconds_since() { echo $(($(date +%s) - $1)); }

begin=$(date +%s)
"${wine[@]}" "$cli" record "$(win "$dir/rec.wav")" --seconds 2 </dev/null >"$dir/out" 2>"$dir/err"
status=$?
took=$(seconds_since "$begin")
echo "record --seconds 2 took about $took s under wine"
check "record --seconds 2 exits 0" test "$status" -eq 0
check "... and returns promptly" test "$took" -lt "$bound"
blocks=$(sed -n 's/^\([0-9]*\) s written to .*/\1/p' <(text "$dir/out"))
check "... and says how many seconds it wrote" test -n "$blocks"
blocks=${blocks:-0}
check "exactly the two seconds asked for" test "$blocks" -eq 2
size=$((blocks * block))
check "the file holds the header and the seconds written" test "$(stat -c %s "$dir/rec.wav")" = $((44 + size))
check "its RIFF size is true" test "$(le32 "$dir/rec.wav" 4)" = $((36 + size))
check "its data size is true" test "$(le32 "$dir/rec.wav" 40)" = "$size"
check "its rate is 8000 Hz" test "$(le32 "$dir/rec.wav" 24)" = 8000
# The wave's phase at the start is the device's.
first_second() { tail -c +45 "$dir/rec.wav" | head -c "$block"; }
fed() { cat "$dir/piece.raw"{,,,,,,,,,,} | tail -c +"$1" | head -c "$block"; }
check "its first second is the fed signal" \
  eval 'cmp -s <(first_second) <(fed 1) || cmp -s <(first_second) <(fed 3)'

begin=$(date +%s)
(sleep 1; echo) | "${wine[@]}" "$cli" record "$(win "$dir/enter.wav")" --seconds 600 \
  >"$dir/out" 2>"$dir/err"
status=$?
took=$(seconds_since "$begin")
echo "record ended by Enter after about $took s under wine"
check "Enter on standard input ends a recording" test "$status" -eq 0 -a "$took" -lt "$bound"
check "... which says what it wrote" grep -q " s written to " <(text "$dir/out")

# The progress line reaches a standard error that is a file or a pipe while
# the recording runs: Enter comes once it shows the first second (or, held
# back, only after the wait ends).
shows_a_second() {  # file: waits for the progress of 1 s in it, then sends Enter
  for _ in $(seq 150); do
    if grep -q $'\r1 s' "$1" 2>/dev/null; then touch "$1.seen"; break; fi
    sleep 0.1
  done
  echo
}
for into in file pipe; do
  err=$dir/progress-$into.err
  : >"$err"
  if [ "$into" = file ]; then
    shows_a_second "$err" | "${wine[@]}" "$cli" record "$(win "$dir/progress.wav")" \
      >/dev/null 2>"$err"
  else
    shows_a_second "$err" | "${wine[@]}" "$cli" record "$(win "$dir/progress.wav")" \
      2>&1 >/dev/null | cat >"$err"
  fi
  check "with standard error a $into, the progress shows while recording" test -e "$err.seen"
done

# Standard output (a named pipe the command relays): a streaming WAV, whose
# sizes say "unknown", with whole seconds after the header.
"${wine[@]}" "$cli" record - --seconds 2 </dev/null 2>"$dir/err" | cat >"$dir/stream.wav"
check "record - into a pipe exits 0" test "${PIPESTATUS[0]}" -eq 0
check "... writing a streaming header" \
  test "$(le32 "$dir/stream.wav" 4):$(le32 "$dir/stream.wav" 40)" = 4294967295:4294967295
size=$(stat -c %s "$dir/stream.wav")
check "... and whole seconds after it" test $(((size - 44) % block)) = 0 -a "$size" -ge $((44 + 2 * block))
check "... saying on standard error what it wrote" grep -q " s written to standard output" <(text "$dir/err")

finish
