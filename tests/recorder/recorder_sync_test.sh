#!/usr/bin/env bash
# Stop makes the recording durable before it returns the count: traced with
# strace, the recording's file is synced before `record` prints the seconds
# written (which it does only once Stop has returned); a file that is there
# gets its header before it is cut; and with --seconds, the file cut back to
# the seconds asked for is synced after the cut and before the count is
# printed. Recorded through
# ALSA's file plugin reading a FIFO, and stopped by Enter, so that nothing of
# the command's own touches the file.
# Arguments: wavfilteriir. Skipped (77) without strace.
set -u
cli=$1
if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "strace is missing or may not trace here: skipped"
  exit 77
fi
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

mkfifo "$dir/capture.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
# Between two recordings nothing reads: that piece's write fails, and the
# feeder goes on to the next recording's reader.
(while :; do
  head -c $((block / 10)) /dev/urandom
  sleep 0.1
done) >"$dir/capture.fifo" 2>/dev/null &
feeder=$!
trap 'kill "$feeder" 2>/dev/null; rm -rf "$dir"' EXIT

# LeakSanitizer cannot run under a tracer; a sanitizer build keeps the rest.
(sleep 1.5; echo) | ALSA_CONFIG_PATH=$dir/fifo.conf ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -y -e trace=fsync,fdatasync,write \
  -o "$dir/trace" "$cli" record "$dir/rec.wav" >"$dir/out" 2>"$dir/err"
status=$?
check "the traced recording succeeds" test "$status" -eq 0
check "... and says what it wrote" grep -q " s written to " "$dir/out"
# A new recording is made unnamed and linked in with its header: strace then
# names its descriptor as the unnamed file it was opened as.
recording_fd="[0-9]+<$dir/(rec\.wav|#[0-9]+)>( ?\(deleted\))?"
synced=$(grep -n -E "f(data)?sync\($recording_fd\) += 0" "$dir/trace" | head -1 | cut -d: -f1)
printed=$(grep -n -E 'write\(1<[^>]*>, "[0-9]+ s written to ' "$dir/trace" | head -1 | cut -d: -f1)
check "the recording's file is synced" test -n "$synced"
check "the count is printed" test -n "$printed"
check "... after the sync" test "${synced:-999999999}" -lt "${printed:-0}"

# A file that is there is never empty, even to a kill in the middle of the
# start: the header is written over its start before it is cut after it.
head -c 100000 /dev/urandom >"$dir/old.wav"
ALSA_CONFIG_PATH=$dir/fifo.conf ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -y \
  -e trace=pwrite64,ftruncate -o "$dir/old.trace" \
  "$cli" record "$dir/old.wav" --seconds 1 </dev/null >/dev/null 2>&1
check "recording over a file that is there succeeds" test $? -eq 0
header_line=$(grep -n -E "pwrite64\([0-9]+<$dir/old\.wav>, \"RIFF.*, 44, 0\) += 44" "$dir/old.trace" | head -1 | cut -d: -f1)
first_cut=$(grep -n -E "ftruncate\([0-9]+<$dir/old\.wav>, " "$dir/old.trace" | head -1 | cut -d: -f1)
check "... writes the header over its start" test -n "$header_line"
check "... before it first cuts it" test "${header_line:-999999999}" -lt "${first_cut:-0}"
check "... and never cuts it to nothing" test -z "$(grep -E "ftruncate\([0-9]+<$dir/old\.wav>, 0\)" "$dir/old.trace")"

# --seconds 1: Stop completes the second it has begun, and the command cuts
# it off again. A stop that falls exactly between two seconds has nothing to
# cut, so a few rounds are tried.
cut_line=
for round in 1 2 3 4 5; do
  rm -f "$dir/cut.wav"
  ALSA_CONFIG_PATH=$dir/fifo.conf ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -y \
    -e trace=fsync,fdatasync,ftruncate,write -o "$dir/cut.trace" \
    "$cli" record "$dir/cut.wav" --seconds 1 </dev/null >"$dir/cut.out" 2>"$dir/cut.err"
  status=$?
  cut_line=$(grep -n -E "ftruncate\([0-9]+<$dir/cut\.wav>, $((44 + block))\) += 0" "$dir/cut.trace" | tail -1 | cut -d: -f1)
  [ -n "$cut_line" ] && break
done
check "record --seconds 1 succeeds" test "$status" -eq 0
check "... and cuts the second Stop completed" test -n "$cut_line"
cut_synced=$(awk -v from="${cut_line:-0}" 'NR > from && /f(data)?sync\([0-9]+<[^>]*\/cut\.wav>\) += 0/ { print NR; exit }' "$dir/cut.trace")
cut_printed=$(grep -n -E 'write\(1<[^>]*>, "1 s written to ' "$dir/cut.trace" | head -1 | cut -d: -f1)
check "... syncs the file after the cut" test -n "$cut_synced"
check "... and prints the count after that" test "${cut_synced:-999999999}" -lt "${cut_printed:-0}"

finish
