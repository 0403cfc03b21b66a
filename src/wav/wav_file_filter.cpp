#include "wav/wav_file_filter.h"

#include <algorithm>
#include <optional>

#include "platform/file_streams.h"
#include "wav/prefix_reader.h"
#include "wav/sample_filter.h"
#include "wav/sample_layout.h"
#include "wav/transfer_buffer.h"
#include "wav/transfer_pipeline.h"

namespace quorvel {
namespace {

// The file passes through in transfers of kTransferBytes at file offsets
// that are multiples of it, into and out of page-aligned buffers. The system
// copies between its page cache and a buffer at full speed only when both
// are aligned alike, and the samples seldom start at a page boundary (a
// canonical file's start at byte 44), so the header and the chunks before
// the samples travel in the same transfers as the samples do.
static_assert(kTransferBytes % kPageBytes == 0);
static_assert(kTransferBytes >= 64 * kFramesPerBlock * kMaxChannels * kBytesPerSample);
static_assert(kMinTransferBytes >= kMaxChannels * kBytesPerSample);
static_assert(2 * kTransferBytes <= TransferBuffer::kKeptBytes);

FilterStatus StatusFor(LayoutStatus status) {
  switch (status) {
    case LayoutStatus::kOk: return FilterStatus::kOk;
    case LayoutStatus::kUnsupportedWidth: return FilterStatus::kUnsupportedWidth;
    case LayoutStatus::kNotPcm: return FilterStatus::kNotPcm;
    case LayoutStatus::kReadError: return FilterStatus::kIoError;
    case LayoutStatus::kNoMemory: return FilterStatus::kNoMemory;
    case LayoutStatus::kTooShort:
    case LayoutStatus::kUnsupportedChannels:
    case LayoutStatus::kNotAWav:
    case LayoutStatus::kPrefixTooLong: break;
  }
  return FilterStatus::kNotAWav;
}

// Making the destination ready, after the same-file check and before the
// first byte is written: it is cut to nothing, the sample count is
// reported, and the source's size is reserved.
struct DestinationSetup {
  std::optional<uint64_t> reserve_bytes;
  SampleCountReport report_samples;
  uint32_t samples;
};

bool PrepareHere(OutputFile& destination, const DestinationSetup& setup) {
  if (!destination.TruncateTo(0)) return false;
  setup.report_samples(setup.samples);
  // The destination ends up exactly as long as the source.
  if (setup.reserve_bytes) destination.Reserve(*setup.reserve_bytes);
  return true;
}

// kNoMemory: nothing was written, and the destination was not cut.
enum class CopyEnd { kCopied, kFailed, kNotPrepared, kNoMemory };

// A source with no size (a pipe) is read as its bytes arrive, and what is
// filtered is written soon after rather than when a transfer is full, so a
// slow stream (a live recording) reaches the destination as it comes and a
// pipeline ended part-way keeps all it was given. While the stream keeps a
// transfer coming, the writes end at page boundaries of the destination, as
// a file's transfers do. Only bytes that may still change wait longer: a
// frame not yet whole, or, where the size may have wrapped, the bytes after
// the stated end until they settle it.
CopyEnd StreamFiltered(const SampleLayout& layout, PrefixReader& source, OutputFile& destination,
                       FilterResidual& residual, const TransferPlan& plan,
                       const DestinationSetup& setup) {
  // Before the destination is cut, so that no memory leaves it as it was.
  const std::size_t capacity = std::max(plan.transfer_bytes, kMinTransferBytes) +
                               (layout.may_have_wrapped ? SampleFilter::kWrapProofBytes : 0);
  const PageBuffer buffer = NewPageBuffer(capacity);
  if (!buffer) return CopyEnd::kNoMemory;
  if (!PrepareHere(destination, setup)) return CopyEnd::kNotPrepared;
  SampleFilter filter(layout, residual);
  uint64_t at = 0;       // file offset of buffer's first byte
  std::size_t held = 0;  // bytes at its start not yet written
  for (;;) {
    const std::size_t asked = capacity - held;
    const std::size_t got = source.ReadArrived(at + held, buffer.get() + held, asked, held > 0);
    const std::size_t n = held + got;
    filter.FilterWithin(buffer.get(), at, n);
    uint64_t settled_end = got == 0 ? at + n : std::min<uint64_t>(filter.Unsettled(), at + n);
    if (got == asked) {
      const uint64_t page_end = settled_end / kPageBytes * kPageBytes;
      if (page_end > at) settled_end = page_end;
    }
    const auto settled = static_cast<std::size_t>(settled_end - at);
    if (settled > 0 && !destination.Write(buffer.get(), settled)) return CopyEnd::kFailed;
    if (got == 0) {
      const bool cut_short =
          layout.samples_end && at + n < *layout.samples_end && !layout.may_end_early;
      return !source.Failed() && !cut_short ? CopyEnd::kCopied : CopyEnd::kFailed;
    }
    held = n - settled;
    std::copy(buffer.get() + settled, buffer.get() + n, buffer.get());
    at = settled_end;
  }
}

// Copies the source to the destination with its samples filtered, and
// makes the destination ready first. Two transfers are in hand at a time,
// so a frame cut by a transfer boundary is whole, and filtered, before the
// transfer holding its start is written. A trailing partial frame is written
// back unchanged. The source ending before a known end of the samples is a
// failure, once every byte it gave is written.
//
// On the pipelined path the writer cuts the destination and writes behind;
// a failed write there leaves the residual as the one-thread path leaves it
// (the one published with the transfer that failed), and a destination
// that cannot be cut leaves it untouched.
CopyEnd TransferFiltered(const SampleLayout& layout, PrefixReader& source, OutputFile& destination,
                         FilterResidual& residual, const TransferPlan& plan,
                         const DestinationSetup& setup) {
  const FilterResidual at_start = residual;
  const std::optional<uint64_t> size = source.Size();
  // A destination that is not a regular file (a pipe, a device) sets the
  // pace itself; reading ahead of it gains nothing, and the source is then
  // read no earlier than on one thread: a transfer past the one written.
  const std::size_t ring =
      destination.IsRegular() ? plan.ring_transfers : std::min<std::size_t>(plan.ring_transfers, 2);
  const std::size_t transfer = std::max(plan.transfer_bytes, kMinTransferBytes);
  TransferPipeline pipeline(source, destination, transfer, ring);
  bool pipelined = size && *size >= plan.pipeline_from_bytes &&
                   pipeline.Start(TransferPipeline::Preparation{*size});
  TransferBuffer buffers;
  if (!pipelined) {
    // Before the destination is cut, so that no memory leaves it as it was.
    buffers = TransferBuffer::Take(2 * transfer);
    if (!buffers) return CopyEnd::kNoMemory;
    if (!PrepareHere(destination, setup)) return CopyEnd::kNotPrepared;
  }
  // What the writer's news means for the call; nothing when it goes on.
  const auto ended_by = [&](TransferPipeline::Wait news) -> std::optional<CopyEnd> {
    switch (news) {
      case TransferPipeline::Wait::kPrepared:
        setup.report_samples(setup.samples);
        pipeline.Prepared();
        return std::nullopt;
      case TransferPipeline::Wait::kPrepareFailed:
        residual = at_start;
        return CopyEnd::kNotPrepared;
      case TransferPipeline::Wait::kWriteFailed:
        residual = pipeline.FailedResidual();
        return CopyEnd::kFailed;
      case TransferPipeline::Wait::kRead: break;
    }
    return std::nullopt;
  };

  SampleFilter filter(layout, residual);
  uint8_t* held = nullptr;  // the previous transfer, not yet written
  for (uint64_t turn = 0;; ++turn) {
    const uint64_t at = turn * transfer;
    uint8_t* bytes = nullptr;
    std::size_t got = 0;
    if (pipelined) {
      for (TransferPipeline::Wait news;
           (news = pipeline.AwaitRead(turn, got)) != TransferPipeline::Wait::kRead;) {
        if (const std::optional<CopyEnd> end = ended_by(news)) return *end;
      }
      bytes = pipeline.Slot(turn);
    } else {
      bytes = buffers.get() + (turn % 2) * transfer;
      got = source.ReadThrough(at, bytes, transfer);
    }
    if (held != nullptr) {
      filter.FilterAcross(held + transfer, bytes, at, got);
      if (pipelined) {
        pipeline.Publish(turn - 1, transfer, residual, false);
      } else if (!destination.Write(held, transfer)) {
        return CopyEnd::kFailed;
      }
    }
    filter.FilterWithin(bytes, at, got);
    if (got < transfer) {
      const bool cut_short =
          layout.samples_end && at + got < *layout.samples_end && !layout.may_end_early;
      if (pipelined) {
        pipeline.Publish(turn, got, residual, true);
        for (TransferPipeline::Wait news;
             (news = pipeline.AwaitWritten()) != TransferPipeline::Wait::kRead;) {
          if (const std::optional<CopyEnd> end = ended_by(news)) return *end;
        }
      } else if (!destination.Write(bytes, got)) {
        return CopyEnd::kFailed;
      }
      return !source.Failed() && !cut_short ? CopyEnd::kCopied : CopyEnd::kFailed;
    }
    held = bytes;
  }
}

}  // namespace

FilterStatus FilterWavFile(NativePath source_name, NativePath destination_name,
                           FilterResidual& residual, SampleCountReport report_samples,
                           const TransferPlan& plan) {
  return FilterWav({.name = source_name}, {.name = destination_name}, residual, report_samples,
                   plan);
}

FilterStatus FilterWav(const FilterSide& source_side, const FilterSide& destination_side,
                       FilterResidual& residual, SampleCountReport report_samples,
                       const TransferPlan& plan) {
  const NativePath destination_name = destination_side.name;
  std::optional<InputFile> source = source_side.name ? InputFile::Open(source_side.name)
                                                     : InputFile::FromStream(source_side.stream);
  if (!source) return FilterStatus::kSourceOpenFailed;
  // The source is judged before the destination is opened, so a source the
  // filter refuses leaves an existing destination as it was.
  PrefixReader prefix(*source);
  const LayoutResult found = LocateSamples(prefix);
  if (found.status != LayoutStatus::kOk) return StatusFor(found.status);
  const SampleLayout& layout = found.layout;

  bool created = false;
  std::optional<OutputFile> destination =
      destination_name ? OutputFile::OpenUntruncated(destination_name, created)
                       : OutputFile::FromStream(destination_side.stream);
  if (!destination) return FilterStatus::kDestinationCreateFailed;
  // Truncating first would destroy a source that is the destination.
  if (destination->Identity() == source->Identity()) return FilterStatus::kSameFile;

  // An RF64 file's count can pass 32 bits; the report then says the most it can.
  const DestinationSetup setup = {
      source->Size(), report_samples,
      static_cast<uint32_t>(std::min<uint64_t>(layout.data_size / kBytesPerSample, UINT32_MAX))};
  const CopyEnd copied = source->Size()
                             ? TransferFiltered(layout, prefix, *destination, residual, plan, setup)
                             : StreamFiltered(layout, prefix, *destination, residual, plan, setup);
  if (copied == CopyEnd::kNotPrepared || copied == CopyEnd::kNoMemory) {
    destination.reset();
    if (created) RemoveFile(destination_name);
    return copied == CopyEnd::kNoMemory ? FilterStatus::kNoMemory
                                        : FilterStatus::kDestinationCreateFailed;
  }
  const bool closed = destination->Close();
  return copied == CopyEnd::kCopied && closed ? FilterStatus::kOk : FilterStatus::kIoError;
}

}  // namespace quorvel
