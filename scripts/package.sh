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
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB)
ls -1 build-package/packages/*.deb
