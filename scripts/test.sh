#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as shipped,
# then under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer. Any sanitizer report fails the run (see the test presets
# in CMakePresets.json for the options).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
jobs=$(nproc)

for preset in default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$jobs"
done
