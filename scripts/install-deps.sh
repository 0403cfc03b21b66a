#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
#   --bench   also the tools the whole-file benchmark compares against
#   --windows also the mingw-w64 cross compilers, GoogleTest's sources and
#             wine, 64- and 32-bit (scripts/test-windows.sh)
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev)
if [ "${1:-}" = "--bench" ]; then
  packages+=(sox ffmpeg)
fi

# The 32-bit wine is an i386 package, so that architecture is added first.
windows=false
case " $* " in *" --windows "*) windows=true ;; esac
if $windows; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    googletest wine wine64 wine32:i386)
fi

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
