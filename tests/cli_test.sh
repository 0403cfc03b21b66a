#!/usr/bin/env bash
# The command-line host: success, a failure's message and exit status, and a
# recording with no capture device. Arguments: wavfilteriir wavprobe
set -u
cli=$1
probe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
passed=0

check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; passed=$((passed + 1)); else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

"$probe" generate "$dir/in.wav" >/dev/null
out=$("$cli" filter "$dir/in.wav" "$dir/out.wav" 2>&1)
check "filter succeeds and prints the sample count" test "$out" = "Samples=176400"
check "destination as long as the source" test "$(stat -c %s "$dir/in.wav")" = "$(stat -c %s "$dir/out.wav")"

err=$("$cli" filter "$dir/missing.wav" "$dir/x.wav" 2>&1)
status=$?
check "missing source exits non-zero" test "$status" -ne 0
check "missing source says so" grep -q "cannot open the source file (121)" <<<"$err"

err=$("$cli" filter "$dir/in.wav" "$dir/in.wav" 2>&1)
check "same file is refused" grep -q "same file (126)" <<<"$err"

printf 'pcm.!default { type hw card 99 }\n' >"$dir/asound.conf"
printf 'keep me\n' >"$dir/rec.wav"
err=$(ALSA_CONFIG_PATH="$dir/asound.conf" "$cli" record "$dir/rec.wav" --seconds 1 2>&1 </dev/null)
status=$?
check "record without a device exits non-zero" test "$status" -ne 0
check "record without a device says so plainly" grep -q "no capture device" <<<"$err"
check "no ALSA chatter" test "$(grep -c 'ALSA lib' <<<"$err")" = 0
check "record without a device keeps an existing file" test "$(cat "$dir/rec.wav")" = "keep me"

# A capture source without hardware: ALSA's file plugin reading a FIFO fed a
# 100 ms period at a time, as the file plugin reads it.
mkfifo "$dir/capture.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
(while head -c 1600 /dev/urandom && sleep 0.1; do :; done) >"$dir/capture.fifo" 2>/dev/null &
feeder=$!
ALSA_CONFIG_PATH="$dir/fifo.conf" "$cli" record "$dir/hup.wav" </dev/null >"$dir/hup.out" 2>&1 &
recorder=$!
sleep 2.5
kill -HUP "$recorder"
wait "$recorder"
status=$?
kill "$feeder" 2>/dev/null
check "SIGHUP ends the recording normally" test "$status" -eq 0
check "SIGHUP still reports the seconds written" grep -Eq '^[23] s written' "$dir/hup.out"
size=$(stat -c %s "$dir/hup.wav")
data=$(od -An -tu4 -j40 -N4 "$dir/hup.wav" | tr -d ' ')
check "after SIGHUP the header counts the whole file" test "$((size - 44))" = "$data"
check "after SIGHUP the file holds seconds" test "$data" -ge 32000

"$cli" >/dev/null 2>&1
check "usage exits 2" test $? -eq 2

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
