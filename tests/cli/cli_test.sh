#!/usr/bin/env bash
# The command-line host: success, a failure's message and exit status, a
# recording with no capture device, help and version, bad arguments, lost
# standard output, and "-" for standard input and output.
# Arguments: wavfilteriir wavprobe VERSION
set -u
cli=$1
probe=$2
version=$3
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

"$probe" generate "$dir/in.wav" >/dev/null
out=$("$cli" filter "$dir/in.wav" "$dir/out.wav" 2>&1)
check "filter succeeds and prints the sample count" test "$out" = "Samples=176400"
check "destination as long as the source" test "$(stat -c %s "$dir/in.wav")" = "$(stat -c %s "$dir/out.wav")"

err=$("$cli" filter "$dir/missing.wav" "$dir/x.wav" 2>&1)
status=$?
check "missing source exits non-zero" test "$status" -ne 0
check "missing source says so" grep -q "cannot open the source file: No such file or directory (121)" <<<"$err"

# A failure names the side that failed and the system's reason for it.
mkdir "$dir/folder"
printf 'not a wave\n' >"$dir/text.wav"
failure_case() {  # expected text, then the source and the destination
  local expect=$1
  err=$("$cli" filter "$2" "$3" 2>&1 >/dev/null </dev/null)
  local status=$?
  check "'${2#"$dir"/} -> ${3#"$dir"/}' exits 1 and says: $expect" \
    eval 'test "$status" -eq 1 && grep -qF -- "$expect" <<<"$err"'
}
failure_case "folder -> $dir/x.wav: cannot open the source file: Is a directory (121)" "$dir/folder" "$dir/x.wav"
failure_case "cannot create the destination file: Is a directory (122)" "$dir/in.wav" "$dir/folder"
failure_case "cannot create the destination file: No such file or directory (122)" \
  "$dir/in.wav" "$dir/no/such/folder/x.wav"
failure_case "writing the destination failed: No space left on device; the destination is incomplete (125)" \
  "$dir/in.wav" /dev/full
failure_case "the source's contents are not a WAV file" "$dir/text.wav" "$dir/x.wav"
check "124 is not worded as a permissions problem" \
  eval 'grep -qF "(124)" <<<"$err" && ! grep -qi "readable" <<<"$err"'
failure_case "wavfilteriir: \"\" -> $dir/x.wav: the source name is empty (120)" "" "$dir/x.wav"
failure_case "the destination name is empty (120)" "$dir/in.wav" ""
err=$( { "$cli" filter "$dir/in.wav" - 2>&3 | head -c 100 >/dev/null; } 3>&1)
check "a reader that goes away: writing standard output failed, Broken pipe" \
  grep -qF "standard output: writing the destination failed: Broken pipe" <<<"$err"
# Permission is only refused to someone other than root.
mkdir "$dir/locked"
cp "$dir/in.wav" "$dir/locked/in.wav"
chmod 000 "$dir/locked"
as_user=()
user_cli=$cli
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
unreachable=false
if [ "${#as_user[@]}" -gt 0 ] && ldd "$cli" >/dev/null 2>&1; then
  # That user may not reach the build tree (a clone in a home folder of mode
  # 700): the command and the library under test go to a folder it can
  # read, and the copy must load that library, never an installed one.
  chmod 711 "$dir"
  mkdir -m 755 "$dir/as-user"
  user_cli=$dir/as-user/${cli##*/}
  cp "$cli" "$user_cli"
  library=$(ldd "$cli" | awk '$1 ~ /^libquorvelwavfilteriir/ { print $3 }')
  if [ -n "$library" ]; then
    cp "$library" "$dir/as-user/"
    as_user+=(env LD_LIBRARY_PATH="$dir/as-user")
    check "as another user the command loads the library under test" \
      eval '"${as_user[@]}" ldd "$user_cli" | grep -qF "=> $dir/as-user/${library##*/} "'
  fi
elif [ "${#as_user[@]}" -gt 0 ] && ! "${as_user[@]}" "$cli" --version >/dev/null 2>&1; then
  # The command through an emulator's starter, whose program and libraries
  # lie in a build tree that user cannot reach.
  unreachable=true
fi
if $unreachable; then
  echo "skipped: Permission denied (another user cannot reach the build tree's emulated command)"
elif [ "$(id -u)" -ne 0 ] || [ "${#as_user[@]}" -gt 0 ]; then
  err=$("${as_user[@]}" "$user_cli" filter "$dir/locked/in.wav" /dev/null 2>&1)
  check "an unreadable source: Permission denied" \
    grep -qF "cannot open the source file: Permission denied (121)" <<<"$err"
  err=$("${as_user[@]}" "$user_cli" filter - "$dir/locked/out.wav" 2>&1 <"$dir/in.wav")
  check "a folder that takes no new file: Permission denied" \
    grep -qF "cannot create the destination file: Permission denied (122)" <<<"$err"
else
  echo "skipped: Permission denied (root, and no setpriv to run as another user)"
fi
chmod 700 "$dir/locked"
# A disk that fills up: a private 64 KiB tmpfs in a mount namespace of its own.
if unshare -rm true 2>/dev/null; then
  err=$(unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs "$1" && "$2" filter "$3" "$1/out.wav"' sh \
    "$dir/folder" "$cli" "$dir/in.wav" 2>&1)
  check "a full disk: No space left on device, on the destination's side" \
    grep -qF "writing the destination failed: No space left on device" <<<"$err"
else
  echo "skipped: a full disk (no user and mount namespaces here)"
fi

err=$("$cli" filter "$dir/in.wav" "$dir/in.wav" 2>&1)
check "same file is refused" grep -q "same file (126)" <<<"$err"
cp "$dir/in.wav" "$dir/same.wav"
err=$("$cli" filter - "$dir/same.wav" 2>&1 <"$dir/same.wav")
check "standard input's own file as the destination is refused, and left as it was" \
  eval 'grep -q "same file (126)" <<<"$err" && cmp -s "$dir/in.wav" "$dir/same.wav"'

cp "$dir/in.wav" "$dir/float.wav"
printf '\003' | dd of="$dir/float.wav" bs=1 seek=20 conv=notrunc status=none  # format tag 3
err=$("$cli" filter "$dir/float.wav" "$dir/float-out.wav" 2>&1)
check "floating-point data is refused as not PCM" grep -q "not plain PCM .*(127)" <<<"$err"
check "a refused source creates no destination" test ! -e "$dir/float-out.wav"

# A card that is not there, and a default naming a PCM ALSA does not know
# (which ALSA reports on standard error unless the library holds it back).
for default in '{ type hw card 99 }' '{ type plug slave.pcm "nosuch" }'; do
  printf 'pcm.!default %s\n' "$default" >"$dir/asound.conf"
  printf 'keep me\n' >"$dir/rec.wav"
  err=$(ALSA_CONFIG_PATH="$dir/asound.conf" "$cli" record "$dir/rec.wav" --seconds 1 2>&1 </dev/null)
  status=$?
  check "record without a device exits non-zero ($default)" test "$status" -ne 0
  check "... says so plainly" grep -q "no capture device" <<<"$err"
  check "... with no ALSA chatter" test "$(grep -c 'ALSA lib' <<<"$err")" = 0
  check "... and keeps an existing file" test "$(cat "$dir/rec.wav")" = "keep me"
done

# A capture source without hardware: ALSA's file plugin reading a FIFO fed a
# 100 ms period at a time, as the file plugin reads it.
mkfifo "$dir/capture.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
(while head -c $((block / 10)) /dev/urandom && sleep 0.1; do :; done) >"$dir/capture.fifo" 2>/dev/null &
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
check "after SIGHUP the file holds seconds" test "$data" -ge $((2 * block))
page=$(dirname "$0")/../../cli/wavfilteriir.1
check "the manual page says SIGHUP ends a recording" \
  eval "sed -n '/^\.SS record/,/^\.SH/p' \"\$page\" | grep -q SIGHUP"

# Help goes to standard output with status 0, wherever it is asked for.
for args in "-h" "--help" "filter --help" "record -h"; do
  # shellcheck disable=SC2086
  "$cli" $args >"$dir/help.out" 2>"$dir/help.err"
  status=$?
  check "'$args' exits 0" test "$status" -eq 0
  check "'$args' prints the usage on standard output only" \
    eval 'grep -q "^usage: wavfilteriir filter" "$dir/help.out" && test ! -s "$dir/help.err"'
done
check "--version prints the project's version" test "$("$cli" --version)" = "wavfilteriir $version"

# Command-line mistakes: status 2, the reason and the usage on standard error.
usage_case() {  # expected text in the message, then the arguments
  local expect=$1
  shift
  "$cli" "$@" >"$dir/usage.out" 2>"$dir/usage.err" </dev/null
  local status=$?
  local shown="${*//$dir\//}"
  check "'$shown' exits 2" test "$status" -eq 2
  check "'$shown' says: $expect" grep -qF -- "$expect" "$dir/usage.err"
  check "'$shown' prints nothing on standard output" test ! -s "$dir/usage.out"
}
usage_case "no command given"
usage_case "unknown command 'filtre'" filtre a.wav b.wav
usage_case "unknown option '-x'" filter -x "$dir/in.wav" "$dir/o.wav"
usage_case "filter takes a source and a destination" filter "$dir/in.wav"
for seconds in 0 -1 abc 1e99 "" 99999999999999999999 1000001; do
  usage_case "--seconds" record "$dir/never.wav" --seconds "$seconds"
  check "--seconds '$seconds' names the value and the accepted range" \
    grep -qF -e "$seconds' is not a whole number (accepted: a whole number of seconds from 1 to 1000000)" \
    -e "$seconds is out of range (accepted: a whole number of seconds from 1 to 1000000)" "$dir/usage.err"
done
check "a refused --seconds records nothing" test ! -e "$dir/never.wav"
usage_case "--seconds needs a value" record "$dir/never.wav" --seconds

# Output that cannot be written is a failure, as for the standard tools.
for args in "filter $dir/in.wav $dir/full.wav" "--help" "--version"; do
  # shellcheck disable=SC2086
  err=$("$cli" $args 2>&1 >/dev/full)
  status=$?
  check "'${args/$dir\//}' into /dev/full exits 1" test "$status" -eq 1
  check "'${args/$dir\//}' into /dev/full says so" grep -q "cannot write to standard output" <<<"$err"
done
check "the file itself is still written in full" cmp -s "$dir/out.wav" "$dir/full.wav"

# "-": standard input as the source, standard output as the destination.
cat "$dir/in.wav" | "$cli" filter - "$dir/from_pipe.wav" >/dev/null
check "source '-' reads a pipe on standard input" cmp -s "$dir/out.wav" "$dir/from_pipe.wav"
"$cli" filter - - <"$dir/in.wav" >"$dir/both.wav" 2>"$dir/both.err"
check "'- -' filters standard input to standard output" cmp -s "$dir/out.wav" "$dir/both.wav"
check "with the WAV on standard output, Samples= goes to standard error" \
  test "$(cat "$dir/both.err")" = "Samples=176400"
{
  "$cli" filter "$dir/in.wav" - 2>/dev/null
  printf 'after'
} >"$dir/then.bin"
check "what follows on the same standard output comes after the WAV" \
  eval 'cmp -s <(head -c "$(stat -c %s "$dir/out.wav")" "$dir/then.bin") "$dir/out.wav" &&
        test "$(tail -c 5 "$dir/then.bin")" = after'
printf 'keep' >"$dir/appended.wav"
"$cli" filter "$dir/in.wav" - >>"$dir/appended.wav" 2>"$dir/appended.err"
status=$?
check "an appending standard output is refused" test "$status" -eq 1
check "... and left as it was" test "$(cat "$dir/appended.wav")" = keep
err=$("$cli" filter "$dir/missing.wav" - 2>&1 >"$dir/nothing.wav")
check "a failure with standard output as destination names both streams" \
  grep -qF "missing.wav -> standard output: cannot open the source file: No such file or directory (121)" <<<"$err"
err=$("$cli" filter - "$dir/x.wav" 2>&1 </dev/null)
check "an empty standard input is not a WAV" grep -qF "standard input -> $dir/x.wav" <<<"$err"

# A pipe's writer that does not know the length leaves the data size unknown;
# the manual page shows the very line that prints.
for size in '\0\0\0\0' '\377\377\377\377'; do
  line=$({ head -c 40 "$dir/in.wav"; printf "$size"; tail -c +45 "$dir/in.wav"; } |
    "$cli" filter - "$dir/unknown.wav" 2>/dev/null)
  check "the manual page shows what an unknown size prints: $line" \
    eval 'test -n "$line" && grep -qF -- "$line" "$page"'
done

# Another name of standard output is standard output: the WAV alone goes there.
"$cli" filter "$dir/in.wav" /dev/stdout 2>"$dir/named.err" | cat >"$dir/named.wav"
check "/dev/stdout on a pipe takes the WAV alone" cmp -s "$dir/out.wav" "$dir/named.wav"
check "... and Samples= goes to standard error" test "$(cat "$dir/named.err")" = "Samples=176400"
# On a file, the line written through standard output was lost under the WAV.
"$cli" filter "$dir/in.wav" /proc/self/fd/1 >"$dir/named.wav" 2>"$dir/named.err"
check "/proc/self/fd/1 on a file takes the WAV, Samples= goes to standard error" \
  eval 'cmp -s "$dir/out.wav" "$dir/named.wav" && test "$(cat "$dir/named.err")" = Samples=176400'
"$cli" filter "$dir/in.wav" "$dir/itself.wav" >"$dir/itself.wav" 2>"$dir/named.err"
check "the name of standard output's own file: the WAV there, Samples= on standard error" \
  eval 'cmp -s "$dir/out.wav" "$dir/itself.wav" && test "$(cat "$dir/named.err")" = Samples=176400'
"$cli" filter "$dir/in.wav" /dev/null >/dev/null 2>"$dir/named.err"
check "/dev/null for both keeps Samples= on standard output" test ! -s "$dir/named.err"

# Standard input is read from where it stands, as a pipe is.
{ printf 'skipped by the caller' && cat "$dir/in.wav"; } >"$dir/behind.bin"
{
  dd bs=21 count=1 status=none >/dev/null
  "$cli" filter - "$dir/behind.wav" >/dev/null
} <"$dir/behind.bin"
check "a file on standard input is read from its current position" \
  cmp -s "$dir/out.wav" "$dir/behind.wav"

# Too little memory for the filter's buffers: the command says so, and an
# existing destination is left as it was, whether the source is named or
# standard input (which the command filters itself). The address-space limit
# is lowered until the call, not the start of the command, is what fails.
for form in named stdin; do
  printf 'kept\n' >"$dir/kept.wav"
  outcome=
  for limit in 16384 12288 10240 8192 7168 6144 5120 4608 4096 3584 3072 2560 2048; do
    if [ "$form" = named ]; then
      message=$( (ulimit -v "$limit" && exec "$cli" filter "$dir/in.wav" "$dir/kept.wav") 2>&1 >/dev/null)
    else
      message=$( (ulimit -v "$limit" && exec "$cli" filter - "$dir/kept.wav" <"$dir/in.wav") 2>&1 >/dev/null)
    fi
    case $message in
    "" | Samples=*) printf 'kept\n' >"$dir/kept.wav"; continue ;;  # filtered: lower still
    "wavfilteriir: "*"(125)") outcome=lacked ;;
    "wavfilteriir: "*) outcome=other ;;
    *) outcome=no-start ;;  # the command itself (or a sanitizer's runtime) could not start
    esac
    break
  done
  case $outcome in
  lacked)
    check "$form: no memory for the buffers says so: $message" eval 'case $message in *"no memory"*) true ;; *) false ;; esac'
    check "$form: ... and leaves the destination as it was" test "$(cat "$dir/kept.wav")" = kept
    ;;
  other) check "$form: a lowered address-space limit fails for want of memory: $message" false ;;
  *) echo "$form: no address-space limit made the filter, and not the command's start, fail: not checked" ;;
  esac
done

# Standard input and output are used as the streams they are, never reopened
# by a name: a FIFO whose writer has finished or whose reader has gone, a
# stream another user handed over, a process without /proc.
head -c 30000 "$dir/in.wav" >"$dir/small.wav"
mkfifo "$dir/in.fifo" "$dir/out.fifo"
{ cat "$dir/small.wav" >"$dir/in.fifo"; } &
exec 8<"$dir/in.fifo"
wait $!
timeout 10 "$cli" filter - "$dir/fifo-in.wav" <&8 >/dev/null 2>"$dir/err"
status=$?
exec 8<&-
check "a FIFO on standard input whose writer has finished is read at once (status $status)" \
  eval 'test "$status" -eq 1 && cmp -s <(head -c 30000 "$dir/out.wav") "$dir/fifo-in.wav"'
exec 8<>"$dir/out.fifo"
exec 9>"$dir/out.fifo"
exec 8<&-
timeout 10 "$cli" filter "$dir/in.wav" - >&9 2>"$dir/err"
status=$?
exec 9>&-
check "a FIFO on standard output whose reader has gone fails at once (status $status)" \
  eval 'test "$status" -eq 1 && grep -qF "standard output: writing the destination failed: Broken pipe" "$dir/err"'
if $unreachable; then
  echo "skipped: streams of another user (that user cannot reach the build tree's emulated command)"
elif [ "$(id -u)" -eq 0 ] && [ "${#as_user[@]}" -gt 0 ]; then
  cat "$dir/in.wav" | "${as_user[@]}" "$user_cli" filter - - 2>"$dir/err" | cat >"$dir/other-user.wav"
  check "streams handed over by another user are used as they are" \
    eval 'cmp -s "$dir/out.wav" "$dir/other-user.wav" && test "$(cat "$dir/err")" = Samples=176400'
else
  echo "skipped: streams of another user (not root, or no setpriv)"
fi
# A sanitizer's runtime, and an emulator that runs the command (which is
# then a script that starts it), read /proc and take descriptors of their own.
runtime=
grep -qaE '__(asan|tsan)_init' "$cli" && runtime="a sanitizer's runtime"
[ "$(head -c 2 "$cli")" = '#!' ] && runtime="the emulator"
if [ -n "$runtime" ]; then
  echo "skipped: no /proc ($runtime needs it)"
elif unshare -rm true 2>/dev/null; then
  unshare -rm sh -c 'mount -t tmpfs none /proc && exec "$0" filter - - <"$1" >"$2" 2>"$3"' \
    "$cli" "$dir/in.wav" "$dir/no-proc.wav" "$dir/err"
  status=$?
  check "without /proc standard input and output still work (status $status)" \
    eval 'test "$status" -eq 0 && cmp -s "$dir/out.wav" "$dir/no-proc.wav"'
else
  echo "skipped: no /proc (no user and mount namespaces here)"
fi
"$cli" filter "$dir/in.wav" - 2>&- | cat >"$dir/no-stderr.wav"
status=${PIPESTATUS[0]}
check "with standard error closed the WAV still reaches standard output (status $status)" \
  eval 'test "$status" -eq 0 && cmp -s "$dir/out.wav" "$dir/no-stderr.wav"'

# A stream handed over non-blocking (a parent that set O_NONBLOCK on a shared
# pipe) is waited for as a blocking one is.
if command -v python3 >/dev/null; then
  nonblocking() {  # runs the command with standard input and output non-blocking
    python3 -c 'import os, sys
os.set_blocking(0, False)
os.set_blocking(1, False)
os.execv(sys.argv[1], sys.argv[1:])' "$@"
  }
  { sleep 0.2; cat "$dir/in.wav"; } | nonblocking "$cli" filter - - 2>/dev/null |
    { sleep 0.2; cat; } >"$dir/nonblocking.wav"
  check "non-blocking standard input and output, slow at both ends" \
    cmp -s "$dir/out.wav" "$dir/nonblocking.wav"
else
  echo "skipped: non-blocking streams (python3 is not installed)"
fi

# A file on standard input read part way keeps the rules of a file from
# where it stands: an empty data chunk with a chunk after it, and a data size
# past the end of the file.
printf 'LIST\010\0\0\0INFOabcd' >"$dir/trailer.bin"
{ printf 'RIFF\064\0\0\0'; head -c 36 "$dir/in.wav" | tail -c 28; printf 'data\0\0\0\0'; cat "$dir/trailer.bin"; } \
  >"$dir/empty-data.wav"
{ head -c 40 "$dir/in.wav"; printf '\377\377\377\177'; tail -c +45 "$dir/in.wav"; } >"$dir/past-end.wav"
for name in empty-data past-end; do
  "$cli" filter "$dir/$name.wav" "$dir/$name-named.wav" >/dev/null 2>&1
  { printf 'skipped by the caller'; cat "$dir/$name.wav"; } >"$dir/$name.bin"
  {
    dd bs=21 count=1 status=none >/dev/null
    "$cli" filter - "$dir/$name-stdin.wav" >/dev/null 2>"$dir/err"
  } <"$dir/$name.bin"
  status=$?
  check "$name: a file read part way on standard input is filtered as the file (status $status)" \
    eval 'test "$status" -eq 0 && cmp -s "$dir/$name-named.wav" "$dir/$name-stdin.wav"'
done
check "... an empty data chunk's trailer copied as it stands" \
  cmp -s <(tail -c 16 "$dir/empty-data-stdin.wav") "$dir/trailer.bin"
after=$({ "$cli" filter - "$dir/through.wav" >/dev/null 2>&1; cat; } <"$dir/in.wav" | wc -c)
check "a file on standard input is read through: what the caller reads next comes after it" \
  test "$after" -eq 0

# A destination cut short by its source keeps exactly what the call wrote:
# the command's question to the destination afterwards leaves no byte.
head -c 100000 "$dir/in.wav" | "$cli" filter - "$dir/cut.wav" >/dev/null 2>"$dir/err"
status=$?
check "a source cut at 100 000 bytes gives 125 and a destination of exactly 100 000 bytes" \
  eval 'test "$status" -eq 1 && grep -qF "(125)" "$dir/err" && test "$(stat -c %s "$dir/cut.wav")" -eq 100000'

# No descriptor free for the destination: the reason is the system's.
# (Descriptors the test was started with are closed first: one descriptor
# is free above the standard streams, for the source.)
if [ -n "$runtime" ]; then
  echo "skipped: no descriptor for the destination ($runtime needs some of its own)"
else
  err=$(
    for fd in $(ls /proc/$BASHPID/fd); do [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done
    ulimit -n 4 && "$cli" filter "$dir/in.wav" "$dir/few.wav" 2>&1
  )
  check "no descriptor for the destination: Too many open files (122)" \
    grep -qF "cannot create the destination file: Too many open files (122)" <<<"$err"
fi

finish
