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
