#!/usr/bin/env bash
# The filter example (examples/filter_host.c) run as its comment says: on a
# generated WAV it prints the library's Samples= line and result, and writes
# what the command writes, byte for byte; a wrong command line and a missing
# source are answered as the example says.
# Arguments: filter_host wavfilteriir wavprobe
set -u
host=$1 cli=$2 probe=$3
. "$(dirname "$0")/../support/cli_checks.sh"

"$probe" generate "$dir/in.wav" >/dev/null
"$cli" filter "$dir/in.wav" "$dir/expected.wav" >/dev/null
check "the command filters the input (the reference)" test -s "$dir/expected.wav"

out=$("$host" "$dir/in.wav" "$dir/out.wav")
status=$?
check "the example exits 0 on a WAV file" test "$status" -eq 0
check "... printing the Samples= line and 999" test "$out" = $'Samples=176400\nresult=999'
check "... and writes the command's output, byte for byte" cmp -s "$dir/expected.wav" "$dir/out.wav"

# Its other answers: usage, arguments, expected status, expected output.
while IFS='|' read -r what args want_status want_out; do
  # shellcheck disable=SC2086
  out=$(cd "$dir" && "$host" $args 2>"$dir/err")
  status=$?
  check "$what: exit $want_status" test "$status" -eq "$want_status"
  check "$what: prints '$want_out'" test "$out" = "$want_out"
  if [ "$want_status" -eq 2 ]; then
    check "$what: shows the usage" grep -qx 'usage: filter_host SOURCE DESTINATION' "$dir/err"
  fi
done <<'CASES'
no arguments||2|
one argument|in.wav|2|
a missing source|missing.wav new.wav|1|result=121
CASES
check "the missing source left no destination" test ! -e "$dir/new.wav"

finish
