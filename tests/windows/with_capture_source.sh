#!/usr/bin/env bash
# Runs a command (a test program under wine) with a capture source for wine's
# ALSA, and none of the machine's own: a private PulseAudio server whose
# default source reads raw 8000 Hz mono S16_LE from a FIFO at the pace it is
# written, and an ALSA configuration whose default device is that server.
# The command gets ALSA_CONFIG_PATH, and the FIFO's name as wine has it in
# QUORVEL_TEST_CAPTURE_FIFO and as the system has it in
# QUORVEL_TEST_CAPTURE_FIFO_UNIX. The server is QUORVEL_TEST_PULSEAUDIO: the
# machine's, or Debian's unpacked into the build tree (tests/CMakeLists.txt).
# Exits 77, which CTest takes as a skip, when there is no such server to start.
#   with_capture_source.sh COMMAND [ARGUMENTS...]
set -u

pulseaudio=${QUORVEL_TEST_PULSEAUDIO:-}
if ! [ -x "$pulseaudio" ]; then
  echo "skipped: no pulseaudio server, neither installed nor unpacked at configure time"
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-capture-XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

fifo=$dir/capture.fifo
cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-pipe-source source_name=fed file=$fifo format=s16le rate=8000 channels=1
set-default-source fed
PA
# Its state and runtime files stay in the folder, not in the user's home.
HOME=$dir XDG_RUNTIME_DIR=$dir PULSE_RUNTIME_PATH=$dir PULSE_STATE_PATH=$dir \
  "$pulseaudio" -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --fail=yes -F "$dir/server.pa" </dev/null >"$dir/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  [ -S "$dir/native" ] && [ -p "$fifo" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! [ -S "$dir/native" ] || ! [ -p "$fifo" ]; then
  echo "skipped: the PulseAudio server did not start:"
  cat "$dir/server.log"
  exit 77
fi

cat >"$dir/asound.conf" <<ALSA
pcm.!default { type pulse server "unix:$dir/native" }
ctl.!default { type pulse server "unix:$dir/native" }
ALSA
# Wine's drive Z: is the Unix root. The client side of PulseAudio keeps to
# the folder as well.
ALSA_CONFIG_PATH=$dir/asound.conf QUORVEL_TEST_CAPTURE_FIFO="Z:${fifo//\//\\}" \
  QUORVEL_TEST_CAPTURE_FIFO_UNIX=$fifo \
  PULSE_COOKIE=$dir/cookie PULSE_CLIENTCONFIG=/dev/null "$@"
