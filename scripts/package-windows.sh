#!/usr/bin/env bash
# Builds the Windows presets, x86-64 (build-windows/) and 32-bit x86
# (build-windows-x86/), and makes one ZIP of both with CPack:
#   build-windows/packages/QuorvelWAVFilterIIR-<version>-windows.zip
# Its x64/ and x86/ folders each hold bin/ (the DLL and wavfilteriir.exe),
# lib/ (the import library, the .def, the CMake package and the pkg-config
# file), include/ (the header), share/man/ (the command's manual page), the
# licence and a README.txt that says what the folder holds and how to use it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
jobs=${JOBS:-$(nproc)}

for preset in windows windows-x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
(cd build-windows && cpack -G ZIP)
ls -1 build-windows/packages/*.zip
