#pragma once

#include <cstdint>

namespace quorvel {

// Low-pass filters the 16-bit PCM WAV file source into destination (both
// file names). Returns a WAVFILTERIIR_ result code. Overlapping calls run
// one after the other, since every call carries the module's residual on.
int32_t FilterWavFile(const char* source, const char* destination);

}  // namespace quorvel
