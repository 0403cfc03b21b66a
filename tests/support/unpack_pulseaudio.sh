#!/usr/bin/env bash
# Unpacks the distribution's PulseAudio server into a folder, for a machine
# whose own is not installed: installing it would replace the desktop's
# sound server (PipeWire's packages conflict with it), while the tests only
# need a private one. Its libraries come from the packages the set-up
# installs (scripts/install-deps.sh --tests). Leaves FOLDER/pulseaudio, a
# wrapper that runs the unpacked server on its own modules.
#   unpack_pulseaudio.sh FOLDER
set -euo pipefail
folder=$1
rm -rf "$folder"
mkdir -p "$folder/download"
(cd "$folder/download" && apt-get download -q pulseaudio >/dev/null 2>&1) || {
  echo "apt-get download pulseaudio failed" >&2
  exit 1
}
dpkg-deb -x "$folder"/download/pulseaudio_*.deb "$folder/root"
rm -rf "$folder/download"
root=$folder/root
core=$(dirname "$(find "$root/usr/lib" -name 'libpulsecore-*.so' | head -n 1)")
modules=$(find "$root/usr/lib" -type d -path '*/pulse-*/modules' | head -n 1)
[ -x "$root/usr/bin/pulseaudio" ] && [ -d "$core" ] && [ -d "$modules" ] || {
  echo "the pulseaudio package has no server, core library or modules where expected" >&2
  exit 1
}
# The modules find their helper libraries (libprotocol-native and the like)
# through a run path to the installed modules folder, which is not there.
cat >"$folder/pulseaudio" <<WRAPPER
#!/bin/sh
# Debian's pulseaudio, unpacked by tests/support/unpack_pulseaudio.sh
LD_LIBRARY_PATH="$core:$modules\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" \\
  exec "$root/usr/bin/pulseaudio" --dl-search-path="$modules" "\$@"
WRAPPER
chmod +x "$folder/pulseaudio"
