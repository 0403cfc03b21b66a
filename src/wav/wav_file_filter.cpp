#include "wav/wav_file_filter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>

#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"
#include "platform/file_streams.h"
#include "wav/prefix_reader.h"
#include "wav/sample_layout.h"

namespace quorvel {
namespace {

constexpr std::size_t kBytesPerSample = 2;

// The file passes through in transfers of kTransferBytes at file offsets
// that are multiples of it, into and out of page-aligned buffers. The system
// copies between its page cache and a buffer at full speed only when both
// are aligned alike, and the samples seldom start at a page boundary (a
// canonical file's start at byte 44), so the header and the chunks before
// the samples travel in the same transfers as the samples do.
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kTransferBytes = 256 * 1024;
static_assert(kTransferBytes % kPageBytes == 0);
static_assert(kTransferBytes >= 64 * kFramesPerBlock * kMaxChannels * kBytesPerSample);

struct PageFree {
  void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }
};
using PageBuffer = std::unique_ptr<uint8_t[], PageFree>;

PageBuffer NewPageBuffer(std::size_t bytes) {
  return PageBuffer(
      static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kPageBytes}, std::nothrow)));
}

FilterStatus StatusFor(LayoutStatus status) {
  switch (status) {
    case LayoutStatus::kOk: return FilterStatus::kOk;
    case LayoutStatus::kUnsupportedWidth: return FilterStatus::kUnsupportedWidth;
    case LayoutStatus::kNotPcm: return FilterStatus::kNotPcm;
    case LayoutStatus::kReadError:
    case LayoutStatus::kNoMemory: return FilterStatus::kIoError;
    case LayoutStatus::kTooShort:
    case LayoutStatus::kUnsupportedChannels:
    case LayoutStatus::kNotAWav:
    case LayoutStatus::kPrefixTooLong: break;
  }
  return FilterStatus::kNotAWav;
}

// Runs the filter over the whole frames of the samples as their bytes pass
// by, in file order, one section per channel.
class SampleFilter {
 public:
  SampleFilter(const SampleLayout& layout, FilterResidual& residual)
      : channels_(layout.channels),
        frame_bytes_(layout.channels * kBytesPerSample),
        next_(layout.data_offset),
        limit_(layout.samples_end.value_or(std::numeric_limits<uint64_t>::max())),
        coefficients_(ToQ30(kBuiltInLowPass)),
        residual_(residual) {}

  // Filters the whole frames that bytes, file offsets [at, at + n), holds
  // from the next frame on.
  void FilterWithin(uint8_t* bytes, uint64_t at, std::size_t n) {
    if (next_ < at) return;
    const uint64_t stop = std::min(at + n, limit_);
    if (stop <= next_) return;
    const std::size_t frames = static_cast<std::size_t>((stop - next_) / frame_bytes_);
    uint8_t* const first = bytes + (next_ - at);
    for (std::size_t done = 0; done < frames; done += kFramesPerBlock) {
      FilterPcm16Block(first + done * frame_bytes_, std::min(kFramesPerBlock, frames - done),
                       channels_, states_.data(), coefficients_, residual_);
    }
    next_ += frames * frame_bytes_;
  }

  // Filters the frame that a transfer boundary at file offset at cuts, once
  // both parts are in hand: its start at the end of before, the rest at the
  // start of after (after_bytes of them).
  void FilterAcross(uint8_t* before_end, uint8_t* after, uint64_t at, std::size_t after_bytes) {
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

 private:
  const unsigned channels_;
  const std::size_t frame_bytes_;
  uint64_t next_;  // file offset of the first frame not yet filtered
  const uint64_t limit_;
  const BiquadCoefficients coefficients_;
  FilterResidual& residual_;
  std::array<BiquadState, kMaxChannels> states_{};
};

// Copies the source to the destination with its samples filtered. Two
// buffers take turns, so a frame cut by a transfer boundary is whole, and
// filtered, before the transfer holding its start is written. A trailing
// partial frame is written back unchanged. The source ending before a known
// end of the samples is a failure, once every byte it gave is written.
bool TransferFiltered(const SampleLayout& layout, PrefixReader& source, OutputFile& destination,
                      FilterResidual& residual) {
  const PageBuffer buffers = NewPageBuffer(2 * kTransferBytes);
  if (!buffers) return false;
  SampleFilter filter(layout, residual);
  uint8_t* held = nullptr;  // the previous transfer, not yet written
  for (uint64_t turn = 0;; ++turn) {
    uint8_t* const bytes = buffers.get() + (turn % 2) * kTransferBytes;
    const uint64_t at = turn * kTransferBytes;
    const std::size_t got = source.ReadThrough(at, bytes, kTransferBytes);
    if (held != nullptr) {
      filter.FilterAcross(held + kTransferBytes, bytes, at, got);
      if (!destination.Write(held, kTransferBytes)) return false;
    }
    filter.FilterWithin(bytes, at, got);
    if (got < kTransferBytes) {
      const bool cut_short =
          layout.samples_end && at + got < *layout.samples_end && !layout.may_end_early;
      return destination.Write(bytes, got) && !source.Failed() && !cut_short;
    }
    held = bytes;
  }
}

}  // namespace

FilterStatus FilterWavFile(NativePath source_name, NativePath destination_name,
                           FilterResidual& residual, SampleCountReport report_samples) {
  std::optional<InputFile> source = InputFile::Open(source_name);
  if (!source) return FilterStatus::kSourceOpenFailed;
  // The source is judged before the destination is opened, so a source the
  // filter refuses leaves an existing destination as it was.
  PrefixReader prefix(*source);
  const LayoutResult found = LocateSamples(prefix);
  if (found.status != LayoutStatus::kOk) return StatusFor(found.status);
  const SampleLayout& layout = found.layout;

  bool created = false;
  std::optional<OutputFile> destination = OutputFile::OpenUntruncated(destination_name, created);
  if (!destination) return FilterStatus::kDestinationCreateFailed;
  // Truncating first would destroy a source that is the destination.
  if (destination->Identity() == source->Identity()) return FilterStatus::kSameFile;
  if (!destination->TruncateTo(0)) {
    destination.reset();
    if (created) RemoveFile(destination_name);
    return FilterStatus::kDestinationCreateFailed;
  }

  report_samples(layout.data_size / kBytesPerSample);

  // The destination ends up exactly as long as the source.
  if (const std::optional<uint64_t> size = source->Size()) destination->Reserve(*size);

  const bool copied = TransferFiltered(layout, prefix, *destination, residual);
  const bool closed = destination->Close();
  return copied && closed ? FilterStatus::kOk : FilterStatus::kIoError;
}

}  // namespace quorvel
