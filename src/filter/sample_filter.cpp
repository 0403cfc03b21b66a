#include "filter/sample_filter.h"

#include <algorithm>
#include <limits>

#include "dsp/low_pass.h"

namespace quorvel {
namespace {

constexpr uint64_t kWrapStep = uint64_t{1} << 32;

}  // namespace

SampleFilter::SampleFilter(const SampleLayout& layout, FilterResidual& residual)
    : channels_(layout.channels),
      frame_bytes_(layout.channels * kBytesPerSample),
      next_(layout.data_offset),
      limit_(layout.samples_end.value_or(std::numeric_limits<uint64_t>::max())),
      may_have_wrapped_(layout.may_have_wrapped && layout.samples_end),
      coefficients_(ToQ30(kBuiltInLowPass)),
      residual_(residual) {}

void SampleFilter::FilterWithin(uint8_t* bytes, uint64_t at, std::size_t n) {
  if (next_ < at) return;
  do {
    const uint64_t stop = std::min(at + n, limit_);
    if (stop <= next_) continue;
    const std::size_t frames = static_cast<std::size_t>((stop - next_) / frame_bytes_);
    uint8_t* const first = bytes + (next_ - at);
    for (std::size_t done = 0; done < frames; done += kFramesPerBlock) {
      FilterPcm16Block(first + done * frame_bytes_, std::min(kFramesPerBlock, frames - done),
                       channels_, states_.data(), coefficients_, residual_);
    }
    next_ += frames * frame_bytes_;
  } while (Wrapped(bytes, at, n));
}

bool SampleFilter::EndsTheSamples(const uint8_t* mark) {
  const auto is = [mark](const char* tag) { return std::equal(tag, tag + 3, mark); };
  const bool chunk_id =
      std::all_of(mark, mark + kEndMarkBytes, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
  return chunk_id || is("TAG") || is("ID3");
}

bool SampleFilter::Wrapped(const uint8_t* bytes, uint64_t at, std::size_t n) {
  if (!may_have_wrapped_ || limit_ < at || limit_ - at + kEndMarkBytes > n) return false;
  if (EndsTheSamples(bytes + (limit_ - at)) || limit_ > UINT64_MAX - kWrapStep) {
    may_have_wrapped_ = false;
    return false;
  }
  if (limit_ - at + kWrapProofBytes > n) return false;  // not settled yet
  limit_ += kWrapStep;
  return true;
}

uint64_t SampleFilter::Unsettled() const {
  const bool ended = !may_have_wrapped_ && limit_ - next_ < frame_bytes_;
  return ended ? std::numeric_limits<uint64_t>::max() : next_;
}

void SampleFilter::FilterAcross(uint8_t* before_end, uint8_t* after, uint64_t at,
                                std::size_t after_bytes) {
  if (next_ >= at || next_ + frame_bytes_ > std::min(at + after_bytes, limit_)) return;
  const auto first_part = static_cast<std::size_t>(at - next_);
  std::array<uint8_t, kMaxChannels * kBytesPerSample> frame;
  std::copy_n(before_end - first_part, first_part, frame.begin());
  std::copy_n(after, frame_bytes_ - first_part, frame.begin() + first_part);
  FilterPcm16Block(frame.data(), 1, channels_, states_.data(), coefficients_, residual_);
  std::copy_n(frame.begin(), first_part, before_end - first_part);
  std::copy_n(frame.begin() + first_part, frame_bytes_ - first_part, after);
  next_ += frame_bytes_;
}

}  // namespace quorvel
