#!/usr/bin/env bash
# `record` through a private PipeWire (daemon, session manager and its ALSA
# plugin, unpacked by tests/support/unpack_pipewire.sh, with a test tone as
# the default source): exactly the seconds asked for into a file and into a
# pipe, the progress shown while it records although PipeWire's client
# library makes standard error line-buffered as the device opens, and a
# server frozen before the start reported as such, with the file that was
# there left as it was.
# Arguments: wavfilteriir unpacked-pipewire-folder. Skipped (77) without it.
set -u
cli=$1
unpacked=${2:-}
if [ -z "$unpacked" ] || [ ! -f "$unpacked/env.sh" ]; then
  echo "skipped: no unpacked PipeWire (tests/support/unpack_pipewire.sh could not fetch it)"
  exit 77
fi
if ! command -v dbus-daemon >/dev/null; then
  echo "skipped: no dbus-daemon for the session manager's private bus"
  exit 77
fi
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}
# shellcheck disable=SC1091  # made by the unpack script
. "$unpacked/env.sh"
export XDG_RUNTIME_DIR=$dir/run PIPEWIRE_RUNTIME_DIR=$dir/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

pids=()
trap 'for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null) || {
  echo "skipped: dbus-daemon would not start"
  exit 77
}
pids+=("$(sed -n 2p <<<"$bus")")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
"$pipewire_bin/pipewire" >"$dir/pipewire.log" 2>&1 &
daemon=$!
pids+=("$daemon")
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
"$pipewire_bin/wireplumber" >"$dir/wireplumber.log" 2>&1 &
pids+=("$!")
# Ready once a capture through ALSA's pipewire plugin gets the tone.
ready=false
for _ in $(seq 20); do
  if timeout 5 "$cli" record "$dir/probe.wav" --seconds 1 </dev/null >/dev/null 2>&1; then
    ready=true
    break
  fi
  sleep 0.5
done
if ! $ready; then
  echo "skipped: the private PipeWire did not come up:"
  tail -n 5 "$dir/pipewire.log" "$dir/wireplumber.log"
  exit 77
fi

"$cli" record "$dir/two.wav" --seconds 2 </dev/null >"$dir/two.out" 2>"$dir/two.err"
check "record --seconds 2 exits 0" test $? -eq 0
check "... with exactly 2 s in the file" test "$(stat -c %s "$dir/two.wav")" = $((44 + 2 * block))
check "... not silence" test -n "$(tail -c "$block" "$dir/two.wav" | tr -d '\000' | head -c 1)"
for round in 1 2 3; do
  "$cli" record - --seconds 2 </dev/null 2>"$dir/stream.err" | cat >"$dir/stream.wav"
  check "record - --seconds 2 exits 0 (round $round)" test "${PIPESTATUS[0]}" -eq 0
  check "... with exactly 2 s in the stream" test "$(stat -c %s "$dir/stream.wav")" = $((44 + 2 * block))
  check "... and says so" grep -q "^2 s written to standard output" "$dir/stream.err"
done

# The progress into a pipe: "1 s" arrives while the file's header counts
# fewer than the 4 s of the whole recording.
mkfifo "$dir/progress.fifo"
"$cli" record "$dir/progress.wav" --seconds 4 </dev/null >/dev/null 2>"$dir/progress.fifo" &
recorder=$!
note_header_at_first_second "$dir/progress.fifo" "$dir/progress.wav" "$dir/seen"
wait "$recorder"
check "a recording with its progress into a pipe succeeds" test $? -eq 0
check "... and its first second showed while it ran" test "$(cat "$dir/seen" 2>/dev/null)" -lt 4

# A server frozen before the start: PipeWire's plugin opens and starts
# without an answer, and no audio comes.
printf 'keep' >"$dir/kept.wav"
kill -STOP "$daemon"
# kill returns before the stop takes effect: wait until every thread stands.
for _ in $(seq 500); do
  running=$(awk '{ sub(/.*\) /, ""); if ($1 != "T" && $1 != "t") print }' \
    /proc/"$daemon"/task/*/stat 2>/dev/null)
  [ -z "$running" ] && break
  sleep 0.01
done
"$cli" record "$dir/kept.wav" --seconds 1 </dev/null >/dev/null 2>"$dir/frozen.err"
status=$?
kill -CONT "$daemon"
check "a start on a frozen server fails" test "$status" = 1
check "... saying the device did not answer" grep -q "did not answer, or delivered no audio, within 5 s" "$dir/frozen.err"
check "... with result 1" grep -q "(1)$" "$dir/frozen.err"
check "... and leaves the file as it was" test "$(cat "$dir/kept.wav")" = keep

finish
