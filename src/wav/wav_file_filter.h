#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"
#include "platform/native_path.h"

namespace quorvel {

// The file filter's unit of work: blocks of this many frames.
inline constexpr std::size_t kFramesPerBlock = 128;

enum class FilterStatus {
  kOk,                       // the destination is written in full
  kSourceOpenFailed,         // the destination is not touched
  kUnsupportedWidth,         // not 16 bits per sample; the destination is not touched
  kNotPcm,                   // 16 bits, but not plain PCM; the destination is not touched
  kNotAWav,                  // no usable WAV layout; the destination is not touched
  kDestinationCreateFailed,  // the source was fine
  kSameFile,                 // source and destination are one file; nothing written
  kIoError,                  // a read or write failed; the destination is incomplete
};

// Called once the source is judged and the destination is ready, before
// anything is written to it, with the sample count the header states (its
// data size / 2).
using SampleCountReport = void (*)(uint32_t samples);

// Low-pass filters the 16-bit PCM WAV file source into destination, carrying
// residual on from step to step. The caller keeps calls on one residual
// apart.
FilterStatus FilterWavFile(NativePath source, NativePath destination, FilterResidual& residual,
                           SampleCountReport report_samples);

}  // namespace quorvel
