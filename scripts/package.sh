#!/usr/bin/env bash
# Builds the Debian packages for installing into /usr (libraries in the
# multiarch folder) into build-package/packages/:
#   libquorvelwavfilteriir1   the shared library
#   libquorvelwavfilteriir-dev  header, CMake package, pkg-config file
#   wavfilteriir              the command and its manual page
# Install them with: apt install ./build-package/packages/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --deb
# Every file in the packages takes the last commit's time, so two builds of
# one commit give the same packages byte for byte.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB)
ls -1 build-package/packages/*.deb
