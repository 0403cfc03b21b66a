#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace quorvel {

// The file filter's unit of work: blocks of this many frames.
inline constexpr std::size_t kFramesPerBlock = 128;

// Low-pass filters the 16-bit PCM WAV file source into destination (both
// file names), carrying residual on from step to step. Returns a
// WAVFILTERIIR_ result code. The caller keeps calls on one residual apart.
int32_t FilterWavFile(const char* source, const char* destination, FilterResidual& residual);

}  // namespace quorvel
