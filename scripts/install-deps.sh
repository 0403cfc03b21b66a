#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
#   --bench   also the tools the whole-file benchmark compares against
#   --docs    also what tools/frequency_response.py plots with
set -euo pipefail

# The tests also use sox (a pipe into it), pkg-config (a host built against
# the installed files), dpkg-dev and file (CPack's Debian packages), groff
# (the manual page), script(1) from bsdutils (a terminal for record) and
# strace (the system calls of the filter's transfers).
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev sox pkgconf dpkg-dev file groff-base bsdutils strace)
for flag in "$@"; do
  case $flag in
    --bench) packages+=(sox ffmpeg) ;;
    --docs) packages+=(python3 python3-numpy python3-matplotlib) ;;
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
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
