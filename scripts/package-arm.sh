#!/usr/bin/env bash
# Cross-builds the Debian packages of scripts/package.sh for 64-bit ARM
# (arm64) and 32-bit ARM (armhf), or for the architectures named:
#   scripts/package-arm.sh [arm64] [armhf]
# each for installing into /usr with the library in the multiarch folder
# (/usr/lib/aarch64-linux-gnu, /usr/lib/arm-linux-gnueabihf), into
# build-package-<arch>/packages/. The preset's toolchain file unpacks the
# target's ALSA and runtime packages into the tree on its first configure
# (scripts/arm-sysroot.sh); dpkg-shlibdeps reads the dependencies off them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --deb --arm
[ $# -gt 0 ] || set -- arm64 armhf
for arch in "$@"; do
  case $arch in
    arm64) toolchain=aarch64 triplet=aarch64-linux-gnu ;;
    armhf) toolchain=armhf triplet=arm-linux-gnueabihf ;;
    *) echo "package-arm.sh: no packages for '$arch' (arm64 or armhf)" >&2; exit 2 ;;
  esac
  tree=build-package-$arch
  # CMake picks the multiarch folder for /usr only when not cross-compiling.
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_LIBDIR="lib/$triplet" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-linux-$toolchain.cmake" \
    -DBUILD_TESTING=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$tree" -j "${JOBS:-$(nproc)}"
  (cd "$tree" && cpack -G DEB)
  ls -1 "$tree"/packages/*.deb
done
