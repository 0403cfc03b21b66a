#include "filter/wav_file_filter.h"

#include <algorithm>
#include <optional>

#include "filter/prefix_reader.h"
#include "filter/sample_filter.h"
#include "filter/transfer_buffer.h"
#include "filter/transfer_pipeline.h"
#include "filter/transfers.h"
#include "platform/file_streams.h"
#include "platform/process.h"
#include "wav/sample_layout.h"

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

// The source ending before a known end of the samples is a failure, once
// every byte it gave is written.
bool EndedShort(const SampleLayout& layout, const PrefixReader& source, uint64_t end) {
  return source.Failed() ||
         (layout.samples_end && end < *layout.samples_end && !layout.may_end_early);
}

// A source with no size (a pipe) is read as its bytes arrive, and what is
// filtered is written soon after rather than when a transfer is full, so a
// slow stream (a live recording) reaches the destination as it comes and a
// pipeline ended part-way keeps all it was given. While the stream keeps a
// transfer coming, the writes end at page boundaries of the destination, as
// a file's transfers do. Only bytes that may still change wait longer: a
// frame not yet whole, or, where the size may have wrapped, the bytes after
// the stated end until they settle it.
FilterStatus StreamFiltered(const SampleLayout& layout, PrefixReader& source,
                            OutputFile& destination, FilterResidual& residual,
                            const TransferPlan& plan, const DestinationSetup& setup) {
  // Before the destination is cut, so that no memory leaves it as it was.
  const std::size_t capacity = std::max(plan.transfer_bytes, kMinTransferBytes) +
                               (layout.may_have_wrapped ? SampleFilter::kWrapProofBytes : 0);
  const PageBuffer buffer = NewPageBuffer(capacity);
  if (!buffer) return FilterStatus::kNoMemory;
  if (!setup.MakeReady(destination)) return FilterStatus::kDestinationCreateFailed;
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
    if (settled > 0 && !destination.Write(buffer.get(), settled)) return FilterStatus::kIoError;
    if (got == 0) {
      return EndedShort(layout, source, at + n) ? FilterStatus::kIoError : FilterStatus::kOk;
    }
    held = n - settled;
    std::copy(buffer.get() + settled, buffer.get() + n, buffer.get());
    at = settled_end;
  }
}

// Copies the source to the destination with its samples filtered. Two
// transfers are in hand at a time, so a frame cut by a transfer boundary is
// whole, and filtered, before the transfer holding its start is written. A
// trailing partial frame is written back unchanged.
FilterStatus TransferFiltered(const SampleLayout& layout, const PrefixReader& source,
                              Transfers& transfers, FilterResidual& residual,
                              std::size_t transfer) {
  SampleFilter filter(layout, residual);
  uint8_t* held = nullptr;  // the previous transfer, not yet written
  for (uint64_t turn = 0;; ++turn) {
    const uint64_t at = turn * transfer;
    std::size_t got = 0;
    uint8_t* const bytes = transfers.Read(turn, got);
    if (bytes == nullptr) return transfers.Failure();
    if (held != nullptr) {
      filter.FilterAcross(held + transfer, bytes, at, got);
      if (!transfers.Write(turn - 1, transfer)) return transfers.Failure();
    }
    filter.FilterWithin(bytes, at, got);
    if (got < transfer) {
      if (!transfers.Write(turn, got) || !transfers.Finish()) return transfers.Failure();
      return EndedShort(layout, source, at + got) ? FilterStatus::kIoError : FilterStatus::kOk;
    }
    held = bytes;
  }
}

// A regular file: a source of at least pipeline_from_bytes through the
// pipeline, when its ring and threads can be had, any other on the calling
// thread. The buffers are had before the destination is cut, so that no
// memory leaves it as it was.
FilterStatus FileFiltered(const SampleLayout& layout, PrefixReader& source, OutputFile& destination,
                          FilterResidual& residual, const TransferPlan& plan,
                          const DestinationSetup& setup) {
  const std::size_t transfer = std::max(plan.transfer_bytes, kMinTransferBytes);
  // A destination that is not a regular file (a pipe, a device) sets the
  // pace itself; reading ahead of it gains nothing, and the source is then
  // read no earlier than on one thread: a transfer past the one written.
  const uint64_t size = source.Size().value_or(0);
  const std::size_t sized = size < kLargeRingFromBytes ? kSmallRingTransfers : kLargeRingTransfers;
  const std::size_t planned = plan.ring_transfers != 0 ? plan.ring_transfers : sized;
  const std::size_t ring = destination.IsRegular() ? planned : std::min<std::size_t>(planned, 2);
  // On one CPU the helpers would only take turns with the calling thread.
  if (size >= plan.pipeline_from_bytes && (plan.pipeline_on_one_cpu || !MayRunOnOneCpuOnly())) {
    TransferPipeline pipelined(source, destination, residual, transfer, ring);
    if (pipelined.Start(setup))
      return TransferFiltered(layout, source, pipelined, residual, transfer);
  }
  InlineTransfers inline_transfers(source, destination, transfer);
  if (!inline_transfers) return FilterStatus::kNoMemory;
  if (!setup.MakeReady(destination)) return FilterStatus::kDestinationCreateFailed;
  return TransferFiltered(layout, source, inline_transfers, residual, transfer);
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
  if (found.status != FilterStatus::kOk) return found.status;
  const SampleLayout& layout = found.layout;
  if (layout.channels > kMaxChannels) return FilterStatus::kNotAWav;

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
  const FilterStatus copied =
      source->Size() ? FileFiltered(layout, prefix, *destination, residual, plan, setup)
                     : StreamFiltered(layout, prefix, *destination, residual, plan, setup);
  if (copied == FilterStatus::kDestinationCreateFailed || copied == FilterStatus::kNoMemory) {
    destination.reset();
    if (created) RemoveFile(destination_name);
    return copied;
  }
  const bool closed = destination->Close();
  return copied == FilterStatus::kOk && !closed ? FilterStatus::kIoError : copied;
}

}  // namespace quorvel
