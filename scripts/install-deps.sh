#!/usr/bin/env bash
# Installs the Debian packages a job needs, when any is missing, on Debian 12
# and 13. With no option, what building the library and the command needs
# (scripts/demo.sh); each option adds a job's own:
#   --tests   the test suite's tools (scripts/test.sh)
#   --fuzz    clang and its runtime with libFuzzer (scripts/fuzz.sh)
#   --coverage that and llvm-profdata and llvm-cov (scripts/fuzz-coverage.sh)
#   --deb     what CPack's Debian packages are made with (scripts/package.sh)
#   --bench   the tools the whole-file benchmark compares against, and
#             valgrind, which bench/kernel-instructions.sh counts with
#   --docs    what tools/frequency_response.py plots with
#   --windows the mingw-w64 cross compilers, GoogleTest's sources and wine,
#             64- and 32-bit, ALSA's PulseAudio plugin for both (wine's
#             capture source), and unzip, which the ZIP's test reads it with
#             (scripts/test-windows.sh)
#   --arm     the ARM cross compilers, qemu-user to run their programs, and
#             GoogleTest's sources, which the targets' test library is built
#             from (scripts/test-arm.sh; the targets' ALSA comes from
#             scripts/arm-sysroot.sh)
#   --fresh-root  debootstrap, which scripts/test-fresh-root.sh makes its
#             minimal Debian systems with, and git, which clones into them
#   --help    prints this and exits
# The same holds for the tests' private PipeWire
# (tests/support/unpack_pipewire.sh): only the libraries it runs on, and
# dbus-daemon for its session manager's private bus, are installed.
# It never removes or replaces a package: apt-get runs with --no-remove, and
# stops rather than take one off. Every apt-get waits for another one's lock
# (a fresh machine updating itself) instead of failing. The tests' sound
# server is not installed: on a desktop it would replace PipeWire's packages.
# Only its libraries are; the tests unpack the server itself into the build
# tree where the machine has none (tests/support/unpack_pulseaudio.sh).
set -euo pipefail

build=(cmake ninja-build g++ libasound2-dev)
# The tests use GoogleTest, sox, ffmpeg, gst-launch-1.0 (with the good plugins' wavenc)
# and arecord (producers writing into a pipe), pkg-config (a host built
# against the installed files), dpkg-dev and file (CPack's Debian packages),
# groff (the manual page), lintian (Debian's checks of the packages),
# script(1) from bsdutils (a terminal for record),
# strace (the system calls of the filter's transfers), python3 (a socket as
# standard input or output) and GNU parallel (the recipe for many
# machines in docs/recipes.md); sox also reads the recorder's files,
# and PulseAudio's utilities and ALSA's pulse plugin are the client side of
# the private sound server the recorder is tested against.
tests=(libgtest-dev libgmock-dev sox ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-good alsa-utils
  pkgconf dpkg-dev file groff-base lintian bsdutils strace python3 parallel pulseaudio-utils
  libasound2-plugins)
packages=("${build[@]}")
with_tests=false with_fuzz=false windows=false
for flag in "$@"; do
  case $flag in
    --tests) packages+=("${tests[@]}"); with_tests=true ;;
    --fuzz) packages+=(clang); with_fuzz=true ;;
    --coverage) packages+=(clang llvm); with_fuzz=true ;;
    --deb) packages+=(dpkg-dev file) ;;
    --bench) packages+=("${tests[@]}" libbenchmark-dev ffmpeg valgrind); with_tests=true ;;
    --docs) packages+=(python3 python3-numpy python3-matplotlib) ;;
    --windows)
      # The 32-bit wine is an i386 package: that architecture is added first.
      packages+=("${tests[@]}" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
        binutils-mingw-w64-x86-64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
        binutils-mingw-w64-i686 googletest wine wine64 wine32:i386 libasound2-plugins:i386 unzip)
      with_tests=true windows=true ;;
    --arm)
      packages+=("${tests[@]}" g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest)
      with_tests=true ;;
    --fresh-root) packages+=(debootstrap git) ;;
    -h | --help)
      sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"
      exit 0 ;;
    *) echo "install-deps.sh: unknown option $flag (--help lists them)" >&2; exit 2 ;;
  esac
done

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
lock_wait=(-o DPkg::Lock::Timeout=600)
updated=false
update() {  # once, and only when something is to be installed or looked up
  $updated && return
  if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  # On standard error: a look-up that updates first is read for its output.
  "${as_root[@]}" apt-get "${lock_wait[@]}" update -q >&2
  updated=true
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
available() {  # package: in the package lists (updated first if they lack it)
  apt-cache show --no-all-versions "$1" >/dev/null 2>&1 || { update; apt-cache show --no-all-versions "$1" >/dev/null 2>&1; }
}
depends() { available "$1" && apt-cache show --no-all-versions "$1" | sed -n 's/^Depends: //p'; }
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" -y -q
  --no-install-recommends --no-remove)

# libFuzzer comes with the compiler-rt of the distribution's own clang, a
# package named by its version (libclang-rt-14-dev on Debian 12, 19 on 13).
if $with_fuzz; then
  if installed clang; then clang_depends=$(dpkg-query -W -f='${Depends}' clang); else clang_depends=$(depends clang); fi
  clang_version=$(grep -o 'clang-[0-9]\+' <<<"$clang_depends" | head -n 1) || true
  runtime=libclang-rt-${clang_version#clang-}-dev
  if ! installed "$runtime" && ! available "$runtime"; then
    echo "install-deps.sh: no $runtime for ${clang_version:-clang} in this distribution" >&2
    exit 1
  fi
  packages+=("$runtime")
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  update
  echo "installing: ${missing[*]}"
  "${apt_get[@]}" install "${missing[@]}"
fi

# The libraries the unpacked sound server runs on, as its package depends,
# when the machine has no server of its own (apt-get satisfy installs what a
# dependency line asks for; a dry run first tells whether anything is).
if $with_tests && ! installed pulseaudio; then
  server_depends=$(depends pulseaudio)
  if ! plan=$(apt-get -s satisfy "$server_depends" 2>&1) || grep -q '^Inst ' <<<"$plan"; then
    update
    echo "installing the libraries of the tests' sound server: $server_depends"
    "${apt_get[@]}" satisfy "$server_depends"
  fi
fi

# The libraries of the unpacked PipeWire, as its packages depend, without
# those packages themselves (unpacked, never installed).
if $with_tests && ! installed pipewire-bin; then
  pipewire_depends=()
  # The two libraries' package names differ between Debian 12 and 13
  # (libpipewire-0.3-0t64, libwireplumber-0.5-0): the programs' packages name them.
  libraries=$({ depends pipewire-bin; depends wireplumber; } | tr ',|' '\n' | sed 's/^ *//; s/[ (].*//' |
    grep -E '^lib(pipewire-0\.3-0|wireplumber-)' | sort -u) || true
  for p in pipewire-bin libpipewire-0.3-modules libspa-0.2-modules pipewire-alsa wireplumber $libraries; do
    mapfile -t -O "${#pipewire_depends[@]}" pipewire_depends < <(depends "$p" | tr ',' '\n' | sed 's/^ *//')
  done
  pipewire_depends+=(dbus-daemon)
  needed=$(printf '%s\n' "${pipewire_depends[@]}" |
    grep -Ev '^(pipewire|libpipewire|libspa|wireplumber|libwireplumber|init-system-helpers)' |
    sort -u | paste -sd, - | sed 's/,/, /g')
  if ! plan=$(apt-get -s satisfy "$needed" 2>&1) || grep -q '^Inst ' <<<"$plan"; then
    update
    echo "installing the libraries of the tests' PipeWire: $needed"
    "${apt_get[@]}" satisfy "$needed"
  fi
fi
