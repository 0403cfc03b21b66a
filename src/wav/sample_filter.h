#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/biquad_block.h"
#include "wav/sample_layout.h"

namespace quorvel {

// The filter's unit of work: blocks of this many frames, of 16-bit samples.
inline constexpr std::size_t kFramesPerBlock = 128;
inline constexpr std::size_t kBytesPerSample = 2;

// Runs the filter over the whole frames of the samples as their bytes pass
// by, in file order, one section per channel.
class SampleFilter {
 public:
  SampleFilter(const SampleLayout& layout, FilterResidual& residual);

  // Filters the whole frames that bytes, file offsets [at, at + n), holds
  // from the next frame on.
  void FilterWithin(uint8_t* bytes, uint64_t at, std::size_t n);

  // Filters the frame that a transfer boundary at file offset at cuts, once
  // both parts are in hand: its start at the end of before, the rest at the
  // start of after (after_bytes of them).
  void FilterAcross(uint8_t* before_end, uint8_t* after, uint64_t at, std::size_t after_bytes);

 private:
  const unsigned channels_;
  const std::size_t frame_bytes_;
  uint64_t next_;  // file offset of the first frame not yet filtered
  const uint64_t limit_;
  const BiquadCoefficients coefficients_;
  FilterResidual& residual_;
  std::array<BiquadState, kMaxChannels> states_{};
};

}  // namespace quorvel
