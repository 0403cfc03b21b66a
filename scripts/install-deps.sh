#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
#   --bench   also the tools the whole-file benchmark compares against
set -euo pipefail

# sox reads the recorder's files in the tests; pulseaudio and its utilities
# (and ALSA's pulse plugin) are the real sound server the recorder is tested
# against.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev sox pulseaudio pulseaudio-utils libasound2-plugins)
if [ "${1:-}" = "--bench" ]; then
  packages+=(ffmpeg)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
