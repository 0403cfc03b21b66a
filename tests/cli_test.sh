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

cp "$dir/in.wav" "$dir/float.wav"
printf '\003' | dd of="$dir/float.wav" bs=1 seek=20 conv=notrunc status=none  # format tag 3
err=$("$cli" filter "$dir/float.wav" "$dir/float-out.wav" 2>&1)
check "floating-point data is refused as not PCM" grep -q "not plain PCM .*(127)" <<<"$err"
check "a refused source creates no destination" test ! -e "$dir/float-out.wav"

printf 'pcm.!default { type hw card 99 }\n' >"$dir/asound.conf"
err=$(ALSA_CONFIG_PATH="$dir/asound.conf" "$cli" record "$dir/rec.wav" --seconds 1 2>&1 </dev/null)
status=$?
check "record without a device exits non-zero" test "$status" -ne 0
check "record without a device says so plainly" grep -q "no capture device" <<<"$err"
check "no ALSA chatter" test "$(grep -c 'ALSA lib' <<<"$err")" = 0

"$cli" >/dev/null 2>&1
check "usage exits 2" test $? -eq 2

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
