#!/usr/bin/env bash
# wavfilteriir.exe under wine: filtering by name, by a name outside every
# code page and through "-" (standard input and output as pipes and files),
# failures with their messages and exit statuses, help, and a recording with
# no capture device. Wine's drive Z: is the Unix root.
# Arguments: WINEPREFIX wavfilteriir.exe wavprobe.exe NO_DEVICE_ALSA_CONFIG
#            EMULATOR... (the command that runs a Windows program)
set -u
prefix=$1
cli=$2
probe=$3
no_device=$4
shift 4
wine=("$@")
. "$(dirname "$0")/../support/cli_checks.sh"

win() { local p="Z:$1"; echo "${p//\//\\}"; }
# Wine's text ends lines with CR LF.
text() { tr -d '\r' <"$1"; }
# A wineserver of its own that a wine started here would leave holding this
# script's pipes; one already running is used by every wine below instead.
WINEPREFIX=$prefix wineserver -p30 </dev/null >/dev/null 2>&1

"${wine[@]}" "$probe" generate "$(win "$dir/in.wav")" >/dev/null 2>&1
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" "$(win "$dir/out.wav")" >"$dir/out" 2>"$dir/err"
status=$?
check "filter succeeds" test "$status" -eq 0
check "filter prints the sample count" test "$(text "$dir/out")" = "Samples=176400"
check "destination as long as the source" \
  test "$(stat -c %s "$dir/in.wav")" = "$(stat -c %s "$dir/out.wav")"

name="ünï-名前-😀"  # an emoji is in no code page
cp "$dir/in.wav" "$dir/$name.wav"
"${wine[@]}" "$cli" filter "$(win "$dir/$name.wav")" "$(win "$dir/$name-out.wav")" \
  >"$dir/out" 2>"$dir/err"
status=$?
check "a name outside every code page is filtered" test "$status" -eq 0
check "... into the same output" cmp -s "$dir/out.wav" "$dir/$name-out.wav"
"${wine[@]}" "$cli" filter "$(win "$dir/$name-missing.wav")" "$(win "$dir/x.wav")" \
  >"$dir/out" 2>"$dir/err"
check "such a name appears whole in a message" grep -qF "$name-missing.wav ->" <(text "$dir/err")

"${wine[@]}" "$cli" filter "$(win "$dir/missing.wav")" "$(win "$dir/x.wav")" >"$dir/out" 2>"$dir/err"
status=$?
check "missing source exits 1" test "$status" -eq 1
check "missing source says so, with the system's reason" \
  grep -qE "cannot open the source file: .+ \(121\)" <(text "$dir/err")
mkdir "$dir/folder"
"${wine[@]}" "$cli" filter "$(win "$dir/folder")" "$(win "$dir/x.wav")" >"$dir/out" 2>"$dir/err"
check "a folder as the source says so" \
  grep -qF "cannot open the source file: it is a folder (121)" <(text "$dir/err")
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" "$(win "$dir/folder")" >"$dir/out" 2>"$dir/err"
check "a folder as the destination says so" \
  grep -qF "cannot create the destination file: it is a folder (122)" <(text "$dir/err")
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" "$(win "$dir/in.wav")" >"$dir/out" 2>"$dir/err"
check "same file is refused" grep -q "same file (126)" <(text "$dir/err")

# "-": standard input as the source, standard output as the destination.
"${wine[@]}" "$cli" filter - - <"$dir/in.wav" >"$dir/both.wav" 2>"$dir/both.err"
status=$?
check "'- -' from and to files exits 0" test "$status" -eq 0
check "'- -' filters standard input to standard output" cmp -s "$dir/out.wav" "$dir/both.wav"
check "with the WAV on standard output, Samples= goes to standard error" \
  test "$(text "$dir/both.err")" = "Samples=176400"
cat "$dir/in.wav" | "${wine[@]}" "$cli" filter - - 2>"$dir/err" | cat >"$dir/piped.wav"
check "'- -' through pipes" cmp -s "$dir/out.wav" "$dir/piped.wav"
{
  "${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" - 2>/dev/null
  printf 'after'
} >"$dir/then.bin"
check "what follows on the same standard output comes after the WAV" \
  eval 'cmp -s <(head -c "$(stat -c %s "$dir/out.wav")" "$dir/then.bin") "$dir/out.wav" &&
        test "$(tail -c 5 "$dir/then.bin")" = after'
"${wine[@]}" "$cli" filter "$(win "$dir/missing.wav")" - >"$dir/nothing.wav" 2>"$dir/err"
status=$?
check "a failure with standard output as destination exits 1" test "$status" -eq 1
check "... and names both streams" \
  grep -qE "missing.wav -> standard output: cannot open the source file: .+ \(121\)" <(text "$dir/err")
# A destination that takes no more is blamed with the system's reason, not
# the source: a full device by name and as standard output, and a pipe whose
# reader has gone. (Wine's Z:\dev\full is the Unix /dev/full.)
takes_no_more() {  # err file, destination shown
  grep -qE "in\.wav -> $2: writing the destination failed: .+; the destination is incomplete \(125\)" \
    <(text "$1")
}
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" 'Z:\dev\full' >/dev/null 2>"$dir/full.err"
check "a full destination is blamed, with the system's reason" takes_no_more "$dir/full.err" 'Z:\\dev\\full'
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" - >/dev/full 2>"$dir/full-stdout.err"
check "a full standard output is blamed, with the system's reason" \
  takes_no_more "$dir/full-stdout.err" "standard output"
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" - 2>"$dir/head.err" | head -c 1000 >/dev/null
check "a standard output whose reader has gone is blamed, with the system's reason" \
  takes_no_more "$dir/head.err" "standard output"
# The name of the file standard output already is: the WAV goes there, the
# line to standard error, not over the WAV's start.
"${wine[@]}" "$cli" filter "$(win "$dir/in.wav")" "$(win "$dir/itself.wav")" \
  >"$dir/itself.wav" 2>"$dir/err"
check "the name of standard output's own file: the WAV there, Samples= on standard error" \
  eval 'cmp -s "$dir/out.wav" "$dir/itself.wav" && test "$(text "$dir/err")" = Samples=176400'
{ printf 'skipped by the caller' && cat "$dir/in.wav"; } >"$dir/behind.bin"
{
  dd bs=21 count=1 status=none >/dev/null
  "${wine[@]}" "$cli" filter - "$(win "$dir/behind.wav")" >/dev/null 2>&1
} <"$dir/behind.bin"
check "a file on standard input is read from its current position" \
  cmp -s "$dir/out.wav" "$dir/behind.wav"
cp "$dir/in.wav" "$dir/same.wav"
"${wine[@]}" "$cli" filter - "$(win "$dir/same.wav")" <"$dir/same.wav" >"$dir/out" 2>"$dir/err"
check "standard input's own file as the destination is refused, and left as it was" \
  eval 'grep -q "same file (126)" <(text "$dir/err") && cmp -s "$dir/in.wav" "$dir/same.wav"'
"${wine[@]}" "$cli" filter - "$(win "$dir/x.wav")" </dev/null >"$dir/out" 2>"$dir/err"
check "an empty standard input is not a WAV" grep -qF "standard input -> " <(text "$dir/err")

"${wine[@]}" "$cli" --help >"$dir/out" 2>"$dir/err"
status=$?
check "--help exits 0 with the usage on standard output only" \
  eval 'test "$status" -eq 0 && grep -q "^usage: wavfilteriir filter" "$dir/out" && test ! -s "$dir/err"'
"${wine[@]}" "$cli" filtre a.wav b.wav >"$dir/out" 2>"$dir/err"
status=$?
check "an unknown command exits 2" test "$status" -eq 2
check "... and says so" grep -qF "unknown command 'filtre'" <(text "$dir/err")

ALSA_CONFIG_PATH=$no_device "${wine[@]}" "$cli" record "$(win "$dir/rec.wav")" --seconds 1 \
  </dev/null >"$dir/out" 2>"$dir/err"
status=$?
check "record without a device exits 1" test "$status" -eq 1
check "record without a device says so plainly" grep -q "no capture device" <(text "$dir/err")

finish
