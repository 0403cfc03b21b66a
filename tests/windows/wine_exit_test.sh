#!/usr/bin/env bash
# A host that exits with a recording running, under wine: the process ends,
# also while Stop runs on another thread (which Windows ends first, holding
# the recorder's lock), and the file's header counts its seconds. Exiting
# (a return from main, exit(), ExitProcess()) keeps what Stop keeps: the
# part of a second captured last, completed with silence.
# Run through with_capture_source.sh, which gives the capture source this
# script feeds.
# Arguments: WINEPREFIX exit_host.exe EMULATOR...
set -u
prefix=$1
host=$2
shift 2
wine=("$@")
. "$(dirname "$0")/../support/cli_checks.sh"
block=${QUORVEL_RECORDING_BLOCK_BYTES:?one second of a recording, in bytes, set by the build}

win() { local p="Z:$1"; echo "${p//\//\\}"; }
le32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
WINEPREFIX=$prefix wineserver -p30 </dev/null >/dev/null 2>&1

if [ -z "${QUORVEL_TEST_CAPTURE_FIFO_UNIX:-}" ]; then
  echo "skipped: no capture source (run this through with_capture_source.sh)"
  exit 77
fi
# 100 ms of +16384, -16384, ...: audio that silence cannot pass for.
for _ in $(seq 400); do printf '\000\100\000\300'; done >"$dir/piece.raw"
while :; do
  cat "$dir/piece.raw" || sleep 0.1
  sleep 0.1
done >"$QUORVEL_TEST_CAPTURE_FIFO_UNIX" 2>/dev/null &
feeder=$!
trap 'kill "$feeder" 2>/dev/null; rm -rf "$dir"' EXIT

# Liveness only: a host that hangs at exit cannot meet it.
bound=30
# Wine's own process is now and then ended by a signal as it exits, after
# the host's last call has returned: ExitProcess kills the threads of wine's
# ALSA driver, among them the PulseAudio client's, which may hold its
# priority-inheriting lock; the next lock of it trips glibc's assertion
# "robust || (oldval & FUTEX_OWNER_DIED) == 0", or the process faults.
# That is wine's: a host making the same waveIn calls with no library of
# ours (open, buffers, start, then waveInReset and waveInClose on a thread
# while main returns) was ended so too, in 3 of 180 runs of 32-bit wine 8.0
# (this host, 2 of 40), and the library's own code never takes a glibc
# lock (it runs on wine's Windows side, on the C runtime's locks). Such a
# run is told apart by how the process ended (the emulator's cmake -E env
# reports the signal and exits 1; without it, 128 + the signal) and counts
# as an exit; a hang, a Windows exception (an exit status of its own) or a
# file left incomplete still fails.
ended_by_wine() {  # mode
  case $status in
    1) grep -qxE 'Segmentation fault|Subprocess aborted' "$dir/$1.err" ;;
    134 | 139) true ;;
    *) false ;;
  esac
}
run() {  # mode [wait ms]: runs the host, sets status and took (ms)
  local begin
  begin=$(date +%s%N)
  timeout "$bound" "${wine[@]}" "$host" "$(win "$dir/$1.wav")" "$@" </dev/null >/dev/null 2>"$dir/$1.err"
  status=$?
  took=$((($(date +%s%N) - begin) / 1000000))
  echo "$1: status $status after $took ms"
  if [ "$status" -ne 0 ] && ended_by_wine "$1"; then
    echo "$1: wine's own process was ended by a signal at exit, not the host or the library:"
    sed 's/^/  /' "$dir/$1.err"
    status=0
  fi
}
blocks() { echo $((($(stat -c %s "$1") - 44) / block)); }
# The last block: audio first, then the silence that completed it.
completed_part_second() {
  local last
  last=$(tail -c "$block" "$1" | od -An -v -tx1 | tr -d ' \n')
  [ "${last:0:8}" != 00000000 ] && [ "${last: -8}" = 00000000 ]
}
true_file() {
  local size
  size=$(stat -c %s "$1")
  test "$(le32 "$1" 40)" = $((size - 44)) -a "$(le32 "$1" 4)" = $((size - 8)) -a "$size" -ge $((44 + block))
}

run stop
check "a host that stops, then exits, succeeds" test "$status" -eq 0
check "... with a true file" true_file "$dir/stop.wav"
reference=$took

# Half a second into the second second: Stop completes it with silence.
run stop 500
check "Stop half a second into a second keeps it: two blocks" test "$(blocks "$dir/stop.wav")" -eq 2
check "... the last one completed with silence" completed_part_second "$dir/stop.wav"
for how in return exit ExitProcess; do
  run "$how" 500
  check "a host that ends by $how while recording succeeds" test "$status" -eq 0
  check "... with a true file" true_file "$dir/$how.wav"
  check "... that keeps the half second as Stop does: two blocks" \
    test "$(blocks "$dir/$how.wav")" -eq 2
  check "... the last one completed with silence" completed_part_second "$dir/$how.wav"
done
# The old exit path waited its whole 2 s for a capture thread that was gone:
# shown beside the reference, not asserted (wine's own start-up varies more).
echo "exit without Stop took $((took - reference)) ms more than the host that stopped"

run thread
check "a host that exits while Stop runs on another thread does not hang" test "$status" -eq 0
check "... and leaves a true file" true_file "$dir/thread.wav"

finish
