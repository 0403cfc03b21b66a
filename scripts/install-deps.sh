#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
#   --bench   also the tools the whole-file benchmark compares against
#   --docs    also what tools/frequency_response.py plots with
#   --windows also the mingw-w64 cross compilers, GoogleTest's sources and
#             wine, 64- and 32-bit, a capture source for wine's ALSA: a
#             PulseAudio server and ALSA's plugin for it, for both, and unzip,
#             which the ZIP's test reads it with (scripts/test-windows.sh)
set -euo pipefail

# The tests also use sox (a pipe into it), pkg-config (a host built against
# the installed files), dpkg-dev and file (CPack's Debian packages), groff
# (the manual page), script(1) from bsdutils (a terminal for record) and
# strace (the system calls of the filter's transfers); sox also reads the
# recorder's files, and pulseaudio with its utilities and ALSA's pulse plugin
# are the real sound server the recorder is tested against.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev sox ffmpeg pkgconf dpkg-dev file groff-base bsdutils strace
  pulseaudio pulseaudio-utils libasound2-plugins)
windows=false  # the 32-bit wine is an i386 package: that architecture is added first
for flag in "$@"; do
  case $flag in
    --bench) packages+=(sox ffmpeg) ;;
    --docs) packages+=(python3 python3-numpy python3-matplotlib) ;;
    --windows)
      packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
        googletest wine wine64 wine32:i386
        pulseaudio libasound2-plugins libasound2-plugins:i386 unzip)
      windows=true ;;
    *) echo "install-deps.sh: unknown option $flag" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
