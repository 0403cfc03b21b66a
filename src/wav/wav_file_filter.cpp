#include "wav/wav_file_filter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"
#include "platform/file_streams.h"
#include "wav/prefix_reader.h"
#include "wav/sample_layout.h"

namespace quorvel {
namespace {

constexpr std::size_t kBytesPerSample = 2;
// About what one read and one write move at a time: whole blocks, many of
// them even at the most channels.
constexpr std::size_t kTransferBytes = 256 * 1024;
static_assert(kTransferBytes >= 64 * kFramesPerBlock * kMaxChannels * kBytesPerSample);

FilterStatus StatusFor(LayoutStatus status) {
  switch (status) {
    case LayoutStatus::kOk: return FilterStatus::kOk;
    case LayoutStatus::kUnsupportedWidth: return FilterStatus::kUnsupportedWidth;
    case LayoutStatus::kNotPcm: return FilterStatus::kNotPcm;
    case LayoutStatus::kReadError: return FilterStatus::kIoError;
    case LayoutStatus::kTooShort:
    case LayoutStatus::kUnsupportedChannels:
    case LayoutStatus::kNotWave:
    case LayoutStatus::kPrefixTooLong: break;
  }
  return FilterStatus::kNotAWav;
}

// Filters the samples block by block, reading and writing many blocks at a
// time so the system sees large transfers. A trailing partial frame is
// written back unchanged, since the filter only touches whole frames. The
// source ending before a known end of the samples is a failure.
bool FilterSamples(const SampleLayout& layout, InputFile& source, OutputFile& destination,
                   FilterResidual& residual) {
  if (!source.SeekTo(layout.data_offset)) return false;
  const std::size_t frame_bytes = layout.channels * kBytesPerSample;
  const std::size_t block_bytes = kFramesPerBlock * frame_bytes;
  const std::size_t buffer_bytes = kTransferBytes / block_bytes * block_bytes;
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(buffer_bytes);
  uint64_t remaining = layout.samples_end ? *layout.samples_end - layout.data_offset
                                          : std::numeric_limits<uint64_t>::max();

  const BiquadCoefficients coefficients = ToQ30(kBuiltInLowPass);
  std::array<BiquadState, kMaxChannels> states{};
  while (remaining > 0) {
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(remaining, buffer_bytes));
    const std::size_t got = source.Read(buffer.get(), want);
    const std::size_t frames = got / frame_bytes;
    for (std::size_t done = 0; done < frames; done += kFramesPerBlock) {
      uint8_t* block = buffer.get() + done * frame_bytes;
      FilterPcm16Block(block, std::min(kFramesPerBlock, frames - done), layout.channels,
                       states.data(), coefficients, residual);
    }
    if (!destination.Write(buffer.get(), got)) return false;
    if (got < want) return !source.Failed() && !layout.samples_end;
    remaining -= got;
  }
  return true;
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

  std::optional<OutputFile> destination = OutputFile::OpenUntruncated(destination_name);
  if (!destination) return FilterStatus::kDestinationCreateFailed;
  // Truncating first would destroy a source that is the destination.
  if (destination->Identity() == source->Identity()) return FilterStatus::kSameFile;
  if (!destination->TruncateTo(0)) return FilterStatus::kDestinationCreateFailed;

  report_samples(layout.data_size / kBytesPerSample);

  // The destination ends up exactly as long as the source.
  if (const std::optional<uint64_t> size = source->Size()) destination->Reserve(*size);

  const bool copied = prefix.CopyTo(*destination, layout.data_offset) &&
                      FilterSamples(layout, *source, *destination, residual) &&
                      (!layout.samples_end || CopyToEnd(*source, *destination));
  const bool closed = destination->Close();
  return copied && closed ? FilterStatus::kOk : FilterStatus::kIoError;
}

}  // namespace quorvel
