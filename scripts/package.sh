#!/usr/bin/env bash
# Builds the Debian packages for installing into /usr (libraries in the
# multiarch folder) into build-package/packages/:
#   libquorvelwavfilteriir1   the shared library
#   libquorvelwavfilteriir-dev  header, CMake package, pkg-config file
#   wavfilteriir              the command and its manual page
# Install them with: apt install ./build-package/packages/*.deb
# With an architecture, arm64 or armhf, the same packages cross-built for it
# (the aarch64 or armhf preset's toolchain) into build-package-<arch>/packages/,
# with the library in /usr/lib/<triplet>:
#   scripts/package.sh arm64
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case $arch in
  '') tree=build-package cross=() ;;
  arm64) tree=build-package-arm64 toolchain=aarch64 triplet=aarch64-linux-gnu ;;
  armhf) tree=build-package-armhf toolchain=armhf triplet=arm-linux-gnueabihf ;;
  *) echo "package.sh: no packages for '$arch' (arm64 or armhf, or none for this machine's)" >&2; exit 2 ;;
esac
if [ -n "$arch" ]; then
  scripts/install-deps.sh --deb --arm
  # CMake picks the multiarch folder for /usr only when not cross-compiling.
  cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-$toolchain.cmake
    -DCMAKE_INSTALL_LIBDIR=lib/$triplet)
else
  scripts/install-deps.sh --deb
fi
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF "${cross[@]}" >/dev/null
cmake --build "$tree"
(cd "$tree" && cpack -G DEB)
ls -1 "$tree"/packages/*.deb
