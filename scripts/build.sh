#!/usr/bin/env bash
# Configures and builds the default preset into build/ (Release with debug
# info); any other preset by name: scripts/build.sh asan
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
