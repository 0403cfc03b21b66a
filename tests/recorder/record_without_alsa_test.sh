#!/usr/bin/env bash
# A machine whose ALSA library cannot be loaded (here, in a private mount
# namespace, the library's file covered by /dev/null): the command still
# starts and filters, and `record` reports no capture device, exactly as
# with ALSA present and no device, instead of the loader refusing to start
# the command. The same recording with ALSA there succeeds.
# Arguments: wavfilteriir alsa-library
set -u
cli=$1
alsa=$(readlink -f "$2")
. "$(dirname "$0")/../support/cli_checks.sh"

if ! unshare -rm true 2>/dev/null; then
  echo "skipped: no unprivileged mount namespace here to hide ALSA's library in"
  exit 77
fi
# A capture device on every machine: ALSA's null plugin.
printf 'pcm.!default { type null }\n' >"$dir/null.conf"
printf 'pcm.!default { type hw card 99 }\n' >"$dir/none.conf"
# A second of stereo silence.
{
  printf 'RIFF\064\261\002\000WAVEfmt \020\000\000\000\001\000\002\000\104\254\000\000\020\261\002\000\004\000\020\000data\020\261\002\000'
  head -c 176400 /dev/zero
} >"$dir/in.wav"

ALSA_CONFIG_PATH=$dir/null.conf "$cli" record "$dir/with.wav" --seconds 1 </dev/null >/dev/null 2>&1
check "with ALSA, the null device records" test $? -eq 0
ALSA_CONFIG_PATH=$dir/none.conf "$cli" record "$dir/none.wav" --seconds 1 </dev/null >/dev/null 2>"$dir/none.err"
none_status=$?
check "with ALSA and no device, record fails" test "$none_status" -ne 0

# shellcheck disable=SC2016  # expanded inside the namespace
unshare -rm sh -c 'mount --bind /dev/null "$1" && shift && "$@"' sh "$alsa" \
  sh -c 'ALSA_CONFIG_PATH=$4 "$1" filter "$2/in.wav" "$2/out.wav" >"$2/filter.out" 2>&1
         echo $? >"$2/filter.status"
         ALSA_CONFIG_PATH=$4 "$1" record "$2/without.wav" --seconds 1 </dev/null >/dev/null 2>"$2/without.err"
         echo $? >"$2/record.status"
         cat "$3" >/dev/null 2>&1; test -c "$3"; echo $? >"$2/hidden.status"' \
  sh "$cli" "$dir" "$alsa" "$dir/null.conf"
check "the library was hidden" test "$(cat "$dir/hidden.status" 2>/dev/null)" = 0
check "without ALSA, the command starts and filters" test "$(cat "$dir/filter.status" 2>/dev/null)" = 0
check "... printing its sample count" grep -qx "Samples=88200" "$dir/filter.out"
check "without ALSA, record fails as with no device" \
  test "$(cat "$dir/record.status" 2>/dev/null)" = "$none_status"
check "... saying so plainly" grep -q "no capture device" "$dir/without.err"
check "... and why" grep -q "ALSA's library libasound.so.2 cannot be loaded" "$dir/without.err"
check "with ALSA there, no device is said as such" \
  grep -q "no capture device: the default capture source could not be opened" "$dir/none.err"
check "... and creates no file" test ! -e "$dir/without.wav"
finish
