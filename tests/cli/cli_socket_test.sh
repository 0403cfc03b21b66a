#!/usr/bin/env bash
# "-" when standard input or output is a stream socket, as inetd-style
# launchers and some job runners give: it works as a pipe does.
# Arguments: wavfilteriir wavprobe. Skipped (77) without python3, which plays
# the socket's other end.
set -u
cli=$1
probe=$2
command -v python3 >/dev/null || { echo "python3 is not installed: skipped"; exit 77; }
. "$(dirname "$0")/../support/cli_checks.sh"
peer() { timeout 30 python3 "$(dirname "$0")/../support/socket_stdio.py" "$@"; }

"$probe" generate "$dir/in.wav" >/dev/null
"$cli" filter "$dir/in.wav" "$dir/out.wav" >/dev/null

peer stdin "$dir/in.wav" -- "$cli" filter - "$dir/from_socket.wav" >"$dir/out.txt" 2>"$dir/err"
status=$?
check "a socket on standard input is read as a pipe" \
  eval 'test "$status" -eq 0 && cmp -s "$dir/out.wav" "$dir/from_socket.wav"'
check "... with Samples= on standard output" test "$(cat "$dir/out.txt")" = Samples=176400

peer stdout "$dir/to_socket.wav" -- "$cli" filter "$dir/in.wav" - 2>"$dir/err"
status=$?
check "a socket on standard output takes the WAV" \
  eval 'test "$status" -eq 0 && cmp -s "$dir/out.wav" "$dir/to_socket.wav"'
check "... with Samples= on standard error" test "$(cat "$dir/err")" = Samples=176400

peer stdout "$dir/both.wav" -- sh -c 'exec "$0" filter - - <"$1"' "$cli" "$dir/in.wav" 2>/dev/null
check "'- -' into a socket" cmp -s "$dir/out.wav" "$dir/both.wav"

# The library stops reading a source it refuses; a peer that neither sends
# more nor hangs up must not hold the command.
head -c 200000 /dev/zero | tr '\0' 'x' >"$dir/text.bin"
peer stdin "$dir/text.bin" --hold -- "$cli" filter - "$dir/never.wav" 2>"$dir/err"
status=$?
check "a refused source from a socket that stays open ends the command (status 1, not a timeout)" \
  test "$status" -eq 1
check "... with the library's reason" grep -q "(124)" "$dir/err"

peer stdout "$dir/cut.wav" --take 1000 -- "$cli" filter "$dir/in.wav" - 2>"$dir/err"
status=$?
check "a socket reader that goes away fails the command" test "$status" -eq 1
check "... and says so" grep -qE "standard output: (writing the destination failed|cannot write)" "$dir/err"

finish
