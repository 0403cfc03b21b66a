#!/usr/bin/env bash
# Regenerates docs/frequency-response.png: builds the shared library, then
# measures its response and plots it beside the Q30 design's
# (tools/frequency_response.py; Debian's python3-matplotlib).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests --docs
cmake --preset default >/dev/null
cmake --build --preset default --target quorvelwavfilteriir
/usr/bin/python3 tools/frequency_response.py "$@"
