#!/usr/bin/env bash
# What `record` gives in each situation, through ALSA's file plugin reading a
# FIFO (no hardware, no sound server): exactly the seconds asked for, a full
# disk and a device that stops delivering reported at once, a start that
# waits for a device ended by Ctrl-C, a recording into a pipe (exact, also
# from a source that delivers in large pieces; a reader that stops reading),
# into the filter too, ended by Ctrl-C, a FIFO nobody reads, a read-only
# folder, and a file another recording holds.
# Arguments: wavfilteriir
set -u
cli=$1
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
mkfifo "$dir/capture.fifo"
printf 'pcm.!default {\n type file\n slave.pcm { type null }\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' \
  "$dir/capture.fifo" >"$dir/fifo.conf"
export ALSA_CONFIG_PATH=$dir/fifo.conf
feed() {  # 100 ms periods for $1 periods (forever without), then silence with the FIFO kept open
  local n=0
  while [ -z "${1:-}" ] || [ "$n" -lt "$1" ]; do
    # Between two recordings nothing reads: that write fails, the next
    # finds the next recording's reader.
    head -c $((block / 10)) /dev/urandom
    sleep 0.1
    n=$((n + 1))
  done
  exec sleep 60
}
feeder=
start_feeding() { feed "$@" >"$dir/capture.fifo" 2>/dev/null & feeder=$!; }
stop_feeding() { kill "$feeder" 2>/dev/null; wait "$feeder" 2>/dev/null; }
trap 'stop_feeding; rm -rf "$dir"' EXIT
# Liveness only: a command that does not end cannot meet it.
bound=15
# Waits up to $2 seconds for process $1 and sets waited to its status, or
# to "running" (and ends it) when it is still running.
waited=
wait_up_to() {
  local end=$(($(date +%s%N) + $2 * 1000000000))
  while kill -0 "$1" 2>/dev/null && [ "$(date +%s%N)" -lt "$end" ]; do sleep 0.05; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1"
    wait "$1" 2>/dev/null
    waited=running
  else
    wait "$1"
    waited=$?
  fi
}

# --seconds N: N whole seconds of captured audio, not the wall clock's N
# plus the second Stop completes with silence.
start_feeding
for round in 1 2 3; do
  "$cli" record "$dir/two$round.wav" --seconds 2 </dev/null >"$dir/two.out" 2>"$dir/two.err"
  status=$?
  check "record --seconds 2 exits 0 (round $round)" test "$status" -eq 0
  check "... and holds exactly 2 s" test "$(stat -c %s "$dir/two$round.wav")" = $((44 + 2 * block))
  check "... which its header counts" test "$(le32 "$dir/two$round.wav" 40)" = $((2 * block))
  check "... and says so" grep -qx "2 s written to $dir/two$round.wav" "$dir/two.out"
done

# A full disk: said at once, with the seconds that are safe, and exit 1.
(
  trap '' XFSZ
  ulimit -f 40  # 40 KiB: the header, two seconds and part of a third
  exec "$cli" record "$dir/full.wav" --seconds 60 </dev/null >"$dir/full.out" 2>"$dir/full.err"
) &
wait_up_to $! "$bound"
status=$waited
check "a full disk ends the recording with status 1" test "$status" = 1
check "... saying what happened and what is safe" \
  grep -q "writing failed (is the disk full?); the first 2 s are safe in the file" "$dir/full.err"
check "... and the file holds those seconds" test "$(stat -c %s "$dir/full.wav")" = $((44 + 2 * block))
check "... counted by its header" test "$(le32 "$dir/full.wav" 40)" = $((2 * block))
stop_feeding

# A device that stops delivering: shown while it lasts, and fewer seconds
# than asked is a failure that says how many were captured.
start_feeding 15
"$cli" record "$dir/stall.wav" --seconds 5 </dev/null >"$dir/stall.out" 2>"$dir/stall.err" &
wait_up_to $! "$bound"
status=$waited
stop_feeding
check "a device that stops delivering ends with status 1" test "$status" = 1
check "... showing that no audio comes" grep -q "no audio for 2 s" "$dir/stall.err"
check "... and how much was captured" grep -q "1 s written to $dir/stall.wav" \
  <(cat "$dir/stall.out" "$dir/stall.err")
check "... a true file" test "$(le32 "$dir/stall.wav" 40)" = $(($(stat -c %s "$dir/stall.wav") - 44))

# A start that waits for its device (the file plugin opens the FIFO, which
# nothing feeds): Ctrl-C ends it at once, and alone it gives up as "no
# capture device", with no file created either way.
"$cli" record "$dir/never.wav" --seconds 5 </dev/null >/dev/null 2>"$dir/never.err" &
recorder=$!
sleep 1
kill -INT "$recorder"
wait_up_to "$recorder" 1
status=$waited
check "Ctrl-C during a start that waits ends the command within a second" test "$status" = 1
check "... saying so" grep -q "interrupted before recording started" "$dir/never.err"
"$cli" record "$dir/never.wav" --seconds 5 </dev/null >/dev/null 2>"$dir/never.err" &
wait_up_to $! "$bound"
status=$waited
check "a start whose device does not open gives up" test "$status" = 1
check "... as no capture device" grep -q "no capture device" "$dir/never.err"
check "... and creates no file" test ! -e "$dir/never.wav"

# Standard output: a streaming WAV, whose sizes say "unknown".
start_feeding
"$cli" record - --seconds 2 </dev/null 2>"$dir/stream.err" | cat >"$dir/stream.wav"
check "record - exits 0" test "${PIPESTATUS[0]}" -eq 0
check "... writing a streaming header" \
  test "$(le32 "$dir/stream.wav" 4):$(le32 "$dir/stream.wav" 40)" = 4294967295:4294967295
size=$(stat -c %s "$dir/stream.wav")
check "... and exactly the 2 s asked for after it" test "$size" = $((44 + 2 * block))
check "... saying on standard error what it wrote" grep -q " s written to standard output" "$dir/stream.err"
"$cli" record - --seconds 2 </dev/null 2>/dev/null | "$cli" filter - "$dir/filtered.wav" >/dev/null 2>&1
check "record - | filter - works" test "${PIPESTATUS[*]}" = "0 0" -a -s "$dir/filtered.wav"

# Ctrl-C at a terminal reaches the whole pipeline: what the filter was given
# up to then is in its destination, filtered as a whole file's start is.
# (tee -i keeps, past the signal, a copy of all that record wrote.)
set -m
{ "$cli" record - </dev/null 2>/dev/null | tee -i "$dir/live.wav" |
  "$cli" filter - "$dir/live-filtered.wav" >/dev/null 2>&1; } &
pipeline=$!
set +m
end=$(($(date +%s%N) + bound * 1000000000))
# Three seconds recorded, then the signal.
while [ "$(stat -c %s "$dir/live.wav" 2>/dev/null || echo 0)" -lt $((44 + 3 * block)) ] &&
  [ "$(date +%s%N)" -lt "$end" ]; do
  sleep 0.05
done
sleep 0.3
kill -INT -- -"$pipeline"
wait_up_to "$pipeline" "$bound"
"$cli" filter "$dir/live.wav" "$dir/live-whole.wav" >/dev/null 2>&1
kept=$(stat -c %s "$dir/live-filtered.wav" 2>/dev/null || echo 0)
check "record - | filter - ended by Ctrl-C keeps the seconds recorded" \
  test "$kept" -ge $((44 + 3 * block))
check "... filtered, as the start of the whole recording is" \
  cmp -s -n "$kept" "$dir/live-filtered.wav" "$dir/live-whole.wav"
stop_feeding

# A source that delivers in large pieces (2 s at once, as a sound server at
# its default latency does): into a pipe as into a file, exactly the seconds
# asked for, and no blame on the device.
# Between two rounds nothing reads: that piece's write fails, and the feeder
# goes on to the next round's reader, as feed does. The pieces come a little
# faster than they play, so that the capture thread never waits for the next
# as long as Stop waits for it (2 s, after which the device counts as hung);
# at exactly 2 s the two waits race on a busy machine.
(while :; do
  head -c $((2 * block)) /dev/urandom
  sleep 1.5
done) >"$dir/capture.fifo" 2>/dev/null &
feeder=$!
for round in 1 2 3; do
  "$cli" record - --seconds 3 </dev/null 2>"$dir/burst.err" | cat >"$dir/burst.wav"
  status=${PIPESTATUS[0]}
  check "record - --seconds 3 from a source of 2 s pieces exits 0 (round $round)" \
    test "$status" -eq 0
  [ "$status" -eq 0 ] || tr '\r' '\n' <"$dir/burst.err" | sed 's/^/  /'
  check "... with exactly the 3 s in the stream" test "$(stat -c %s "$dir/burst.wav")" = $((44 + 3 * block))
  check "... and says so" grep -q "^3 s written to standard output" "$dir/burst.err"
done
stop_feeding

# A reader that takes the first seconds and then reads no more: the count
# stops at what the pipe took, and the writes given up at the stop are said
# as a stream's (no header).
mkfifo "$dir/slow.fifo"
(exec 3<"$dir/slow.fifo"; exec sleep 40) &
slow_reader=$!
start_feeding
"$cli" record "$dir/slow.fifo" </dev/null >"$dir/slow.out" 2>"$dir/slow.err" &
recorder=$!
sleep 9
kill -INT "$recorder"
wait_up_to "$recorder" "$bound"
status=$waited
kill "$slow_reader" 2>/dev/null
wait "$slow_reader" 2>/dev/null
stop_feeding
# A pipe holds 64 KiB: the header and 4 whole seconds.
check "a stream nobody reads any more ends with status 1" test "$status" = 1
check "... saying the writes were given up" \
  grep -q "writing the stream did not go on for 2 s and was given up" "$dir/slow.err"
check "... in no header's words" test -z "$(grep header "$dir/slow.err")"
check "... with the seconds the pipe took" grep -q "^4 s written to $dir/slow.fifo" "$dir/slow.err"
check "... the count shown stopping there" \
  test "$(tr '\r' '\n' <"$dir/slow.err" | sed -n 's/^\([0-9]*\) s.*/\1/p' | sort -n | tail -1)" = 4

# A FIFO that nobody opens for reading: given up within the start's
# deadline, saying why.
mkfifo "$dir/unread.fifo"
start_feeding
"$cli" record "$dir/unread.fifo" --seconds 1 </dev/null >/dev/null 2>"$dir/unread.err" &
wait_up_to $! "$bound"
status=$waited
stop_feeding
check "a FIFO nobody reads is given up" test "$status" = 1
check "... saying why" \
  grep -q "cannot create the file: nothing opened the FIFO for reading within 5 s (4)" "$dir/unread.err"

# A read-only folder (a read-only bind mount in a private namespace).
mkdir "$dir/ro"
if unshare -rm true 2>/dev/null; then
  start_feeding
  # shellcheck disable=SC2016  # expanded inside the namespace
  unshare -rm sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    "$2" record "$1/rec.wav" --seconds 1 </dev/null >/dev/null 2>"$3"; echo $? >"$4"' \
    sh "$dir/ro" "$cli" "$dir/ro.err" "$dir/ro.status"
  stop_feeding
  check "a read-only folder fails with status 1" test "$(cat "$dir/ro.status")" = 1
  check "... saying why" grep -q "cannot create the file: Read-only file system (4)" "$dir/ro.err"
else
  echo "skipped: no unprivileged mount namespace here for a read-only folder"
fi

# Two recordings into one file: the second is refused, and the first goes
# on with its file uncut.
start_feeding
"$cli" record "$dir/held.wav" </dev/null >"$dir/held.out" 2>"$dir/held.err" &
first=$!
sleep 1.5
"$cli" record "$dir/held.wav" --seconds 1 </dev/null >/dev/null 2>"$dir/second.err"
status=$?
sleep 1
kill -INT "$first"
wait_up_to "$first" "$bound"
first_status=$waited
stop_feeding
check "a second recording into a file a recording holds is refused" test "$status" = 1
check "... saying so" \
  grep -q "another recording holds the file; it is left as it is (8)" "$dir/second.err"
check "the first recording ends as ever" test "$first_status" = 0
held=$(sed -n 's/^\([0-9]*\) s written to .*/\1/p' "$dir/held.out")
check "... with the seconds it says in its file" \
  test "${held:-0}" -ge 2 -a "$(stat -c %s "$dir/held.wav")" = $((44 + ${held:-0} * block))

finish
