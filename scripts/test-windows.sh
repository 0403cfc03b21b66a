#!/usr/bin/env bash
# Installs the cross compilers and wine when missing, builds the Windows DLL
# for x86-64 (build-windows/) and for 32-bit x86 (build-windows-x86/), and
# runs the Windows tests under wine, each build in a wine prefix of its own
# inside its folder. The Linux build (build/) is brought up to date first:
# the DLL's outputs are compared with the Linux library's. Both Windows
# builds are made before either suite runs, since each suite checks the ZIP
# made from both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
jobs=${JOBS:-$(nproc)}

echo "== default (the Linux reference)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target wavfilteriir wavprobe make_seed_corpus

for preset in windows windows-x86; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in windows windows-x86; do
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
