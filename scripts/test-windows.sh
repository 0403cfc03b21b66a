#!/usr/bin/env bash
# Installs the cross compilers and wine when missing, builds the Windows DLL
# for x86-64 (build-windows/) and for 32-bit x86 (build-windows-x86/), and
# runs the Windows tests under wine, each build in a wine prefix of its own
# inside its folder. The Linux build (build/) is brought up to date first:
# the DLL's outputs are compared with the Linux library's. Both Windows
# builds are made before either suite runs, since each suite checks the ZIP
# made from both. A build or suite that fails does not stop the others; the
# run fails at the end, naming each one that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
jobs=${JOBS:-$(nproc)}

failed=()
echo "== default (the Linux reference)"
{ cmake --preset default >/dev/null &&
  cmake --build --preset default -j "$jobs" --target wavfilteriir wavprobe make_seed_corpus; } ||
  failed+=("default build")

built=()
for preset in windows windows-x86; do
  echo "== $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; then
    built+=("$preset")
  else
    failed+=("$preset build")
  fi
done
for preset in "${built[@]}"; do
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset tests")
done
if [ ${#failed[@]} -gt 0 ]; then
  printf -v names '%s, ' "${failed[@]}"
  echo "FAILED: ${names%, }" >&2
  exit 1
fi
