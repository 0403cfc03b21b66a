#!/usr/bin/env bash
# Builds the library and filters a generated stereo 44100 Hz test signal
# (1 kHz + 12 kHz tones), showing each tone's level before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p build/demo
build/tools/wavprobe generate build/demo/tones.wav
build/cli/wavfilteriir filter build/demo/tones.wav build/demo/tones-lowpass.wav
echo "before and after the 6 kHz low-pass:"
build/tools/wavprobe levels build/demo/tones.wav
build/tools/wavprobe levels build/demo/tones-lowpass.wav
