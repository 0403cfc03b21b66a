#!/usr/bin/env bash
# Installs the ARM cross compilers and qemu-user when missing, builds the
# project for 64-bit ARM (build-aarch64/) and 32-bit ARM (build-armhf/), and
# runs both suites under qemu-user. Each build links the target's ALSA
# library, unpacked from the distribution's packages into its own folder
# when it is first configured (scripts/arm-sysroot.sh), so the machine gets
# no foreign architecture. The native build (build/) is brought up to date
# first: the cross builds' outputs are compared with its.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --arm
jobs=${JOBS:-$(nproc)}

echo "== default (the native reference)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target wavfilteriir wavprobe make_seed_corpus

for preset in aarch64 armhf; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The Debian packages as scripts/package-arm.sh makes them for each target
# (for /usr, the library in the multiarch folder), inspected by the package
# test; the unpacked command runs under qemu-user on the unpacked library.
version=$(sed -n 's/^project(QuorvelWAVFilterIIR VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for arch in arm64 armhf; do
  echo "== $arch packages"
  case $arch in
    arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
  esac
  scripts/package-arm.sh "$arch" >/dev/null
  tests/package_test.sh cpack "build-package-$arch" "$version" "lib/$triplet" build/tools/wavprobe \
    "$triplet-gcc" "$qemu" -L "/usr/$triplet" -E "LD_LIBRARY_PATH=@LIBDIR@:/usr/$triplet/lib"
done
