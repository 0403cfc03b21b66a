#!/usr/bin/env bash
# Builds the library and the command (build-demo/, without the tests, so it
# needs only the compilers, CMake, Ninja and ALSA's headers) and filters a
# generated stereo 44100 Hz test signal (1 kHz + 12 kHz tones), showing each
# tone's level before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo --target wavfilteriir wavprobe
mkdir -p build-demo/demo
build-demo/tools/wavprobe generate build-demo/demo/tones.wav
build-demo/cli/wavfilteriir filter build-demo/demo/tones.wav build-demo/demo/tones-lowpass.wav
echo "before and after the 6 kHz low-pass:"
build-demo/tools/wavprobe levels build-demo/demo/tones.wav
build-demo/tools/wavprobe levels build-demo/demo/tones-lowpass.wav
