#!/usr/bin/env bash
# Unpacks the distribution's PipeWire (daemon, session manager, ALSA plugin)
# into a folder, never installing it: on a desktop with PulseAudio it would
# take the machine's sound over, while the tests only need a private one.
# Their libraries come from the packages the set-up installs
# (scripts/install-deps.sh --tests), on Debian 12 and 13 alike. Leaves
# FOLDER/env.sh, which points PipeWire's programs and ALSA's pipewire plugin
# at the unpacked files, and FOLDER/pipewire.conf, a daemon whose default
# source is a test tone.
#   unpack_pipewire.sh FOLDER
set -euo pipefail
folder=$(mkdir -p "$1" && cd "$1" && pwd)
rm -rf "$folder"/{download,root}
mkdir -p "$folder/download"
# The libraries' package names change between releases (Debian 12's
# libpipewire-0.3-0 and libwireplumber-0.4-0 on Lua 5.3, Debian 13's
# libpipewire-0.3-0t64 and libwireplumber-0.5-0 on Lua 5.4): they are read
# from the dependencies of the programs' packages, as this machine's apt has them.
depends() {  # package: the names its Depends line asks for, one a line
  apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Depends: //p' | tr ',|' '\n' |
    sed 's/^ *//; s/[ (].*//'
}
libpipewire=$(depends pipewire-bin | grep -m 1 '^libpipewire-0\.3-0') || true
libwireplumber=$(depends wireplumber | grep -m 1 '^libwireplumber-') || true
lua=$(depends "$libwireplumber" | grep -m 1 '^liblua') || true
if [ -z "$libpipewire" ] || [ -z "$libwireplumber" ]; then
  echo "apt knows no PipeWire or WirePlumber packages here" >&2
  exit 1
fi
packages=(pipewire pipewire-bin "$libpipewire" libpipewire-0.3-modules libspa-0.2-modules
  pipewire-alsa wireplumber "$libwireplumber")
# The session manager's scripting library, where the machine lacks it.
[ -z "$lua" ] || dpkg-query -W -f='${Status}' "$lua" 2>/dev/null | grep -q 'install ok installed' ||
  packages+=("$lua")
(cd "$folder/download" && apt-get download -q "${packages[@]}" >/dev/null 2>&1) || {
  echo "apt-get download of PipeWire's packages failed" >&2
  exit 1
}
for deb in "$folder"/download/*.deb; do dpkg-deb -x "$deb" "$folder/root"; done
rm -rf "$folder/download"
root=$folder/root
lib=$(dirname "$(find "$root/usr/lib" -name 'libpipewire-0.3.so.0' | head -n 1)")
plugin=$(find "$root/usr/lib" -name 'libasound_module_pcm_pipewire.so' | head -n 1)
# The session manager's modules sit in a folder named by its API version.
wireplumber_modules=$(find "$lib" -maxdepth 1 -type d -name 'wireplumber-*' | head -n 1)
[ -x "$root/usr/bin/pipewire" ] && [ -x "$root/usr/bin/wireplumber" ] && [ -d "$lib/spa-0.2" ] &&
  [ -n "$wireplumber_modules" ] && [ -n "$plugin" ] || {
  echo "the PipeWire packages have no daemon, session manager, plugins or ALSA plugin where expected" >&2
  exit 1
}
# The client configurations as they come; the daemon's with a test tone as
# its one source (the session manager makes it the default).
mkdir -p "$folder/conf"
cp "$root"/usr/share/pipewire/*.conf "$folder/conf/"
sed -e 's|^context.spa-libs = {|context.spa-libs = {\n    audiotestsrc = audiotestsrc/libspa-audiotestsrc|' \
  -e 's|^context.objects = \[|context.objects = [\n    { factory = adapter args = { factory.name = audiotestsrc node.name = "test-tone" media.class = "Audio/Source" audio.rate = 48000 audio.channels = 1 } }|' \
  "$root/usr/share/pipewire/pipewire.conf" >"$folder/conf/pipewire.conf"
printf 'pcm_type.pipewire { lib "%s" }\npcm.!default { type pipewire }\n' "$plugin" >"$folder/asound.conf"
# WirePlumber 0.4 (Lua configuration) and 0.5 (SPA-JSON) read the same
# variables for their configuration, scripts and modules.
cat >"$folder/env.sh" <<ENV
# Debian's PipeWire, unpacked by tests/support/unpack_pipewire.sh
export LD_LIBRARY_PATH="$lib\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
export SPA_PLUGIN_DIR="$lib/spa-0.2" PIPEWIRE_MODULE_DIR="$lib/pipewire-0.3"
export PIPEWIRE_CONFIG_DIR="$folder/conf"
export WIREPLUMBER_MODULE_DIR="$wireplumber_modules"
export WIREPLUMBER_CONFIG_DIR="$root/usr/share/wireplumber" WIREPLUMBER_DATA_DIR="$root/usr/share/wireplumber"
export ALSA_CONFIG_PATH="$folder/asound.conf"
pipewire_bin="$root/usr/bin"
ENV
