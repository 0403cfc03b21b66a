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

  // The file offset from which bytes seen so far may still change: the first
  // frame not yet filtered (it may be incomplete, or the end of the samples
  // may not be settled yet), or none once the samples have ended.
  uint64_t Unsettled() const;

  // Where the samples of a layout that may_have_wrapped are taken to end,
  // judged at the stated end: a chunk id (four printable characters) or a
  // tag ("TAG", "ID3") ends them there, and so does the end of the stream
  // within kWrapProofBytes; a stream that goes on further means the size
  // wrapped, and the samples go on to the next offset it can stand for,
  // 4 GiB on, to be judged alike. Until it is settled, the bytes from the
  // stated end on are Unsettled.
  static constexpr std::size_t kEndMarkBytes = 4;
  static constexpr std::size_t kWrapProofBytes = std::size_t{1} << 20;
  static bool EndsTheSamples(const uint8_t* mark);

 private:
  // With the bytes after the end of the samples in view: whether they prove
  // the size wrapped (the end then moves on by 4 GiB).
  bool Wrapped(const uint8_t* bytes, uint64_t at, std::size_t n);

  const unsigned channels_;
  const std::size_t frame_bytes_;
  uint64_t next_;  // file offset of the first frame not yet filtered
  uint64_t limit_;
  bool may_have_wrapped_;  // limit_ is not yet judged
  const BiquadCoefficients coefficients_;
  FilterResidual& residual_;
  std::array<BiquadState, kMaxChannels> states_{};
};

}  // namespace quorvel
