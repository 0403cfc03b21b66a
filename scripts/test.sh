#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as shipped,
# then under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer. Any sanitizer report fails the run (see the test presets
# in CMakePresets.json for the options). A preset that fails does not stop
# the others; the run fails at the end, naming each one that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
jobs=$(nproc)

failed=()
for preset in default asan tsan; do
  echo "== $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
    ctest --preset "$preset" -j "$jobs" || failed+=("$preset tests")
  else
    failed+=("$preset build")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  printf -v names '%s, ' "${failed[@]}"
  echo "FAILED: ${names%, }" >&2
  exit 1
fi
