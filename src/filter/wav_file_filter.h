#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"
#include "filter/destination_setup.h"
#include "platform/file_streams.h"
#include "platform/native_path.h"
#include "wav/filter_status.h"

namespace quorvel {

// How a regular file travels. It passes in transfers of transfer_bytes. A
// source of at least pipeline_from_bytes is read ahead on a thread of its
// own and written behind on another, through a ring of ring_transfers
// transfers (two when the destination is not a regular file), while the
// calling thread filters; a shorter one, or any in a process that may run
// on one CPU only (where the helpers would only take turns with the calling
// thread), is read, filtered and written on the calling thread alone. The
// ring is sized to the source unless the plan names its size: a small ring
// keeps a file of a few tens of MiB as fast for a quarter of the memory and
// less CPU time, and only a longer one has the room to smooth a slow
// destination. Either way every byte, result and residual is the same. A
// pipe is read as its bytes arrive, on the calling thread, and what is
// filtered is written at once. Every host gets the defaults; a plan of a
// few KiB (at least kMinTransferBytes, a frame of the most channels, so a
// frame spans at most two transfers) lets a test or a fuzzer reach frames
// cut by transfer boundaries and both paths with small files, and one that
// asks for the pipeline on one CPU reaches it from a process held to one.
inline constexpr std::size_t kTransferBytes = 256 * 1024;
inline constexpr std::size_t kMinTransferBytes = 16;
inline constexpr std::size_t kSmallRingTransfers = 4;
inline constexpr uint64_t kLargeRingFromBytes = uint64_t{64} << 20;
inline constexpr std::size_t kLargeRingTransfers = 16;
struct TransferPlan {
  uint64_t pipeline_from_bytes = uint64_t{4} << 20;
  std::size_t ring_transfers = 0;  // 0: sized to the source
  std::size_t transfer_bytes = kTransferBytes;
  bool pipeline_on_one_cpu = false;
};

// Low-pass filters the 16-bit PCM WAV file source into destination, carrying
// residual on from step to step. The caller keeps calls on one residual
// apart; the residual is only ever touched on the calling thread.
FilterStatus FilterWavFile(NativePath source, NativePath destination, FilterResidual& residual,
                           SampleCountReport report_samples, const TransferPlan& plan = {});

// One side of a filter call: a file by name, or (with no name) a stream the
// caller holds open, such as a standard stream, used from where it stands
// and left open (InputFile::FromStream, OutputFile::FromStream). A stream
// that is not open is a source that cannot be opened, or a destination
// that cannot be created.
struct FilterSide {
  NativePath name = nullptr;
  NativeFile::Handle stream = NativeFile::kNone;
};

// FilterWavFile for sides that may be streams, by the same rules.
FilterStatus FilterWav(const FilterSide& source, const FilterSide& destination,
                       FilterResidual& residual, SampleCountReport report_samples,
                       const TransferPlan& plan = {});

}  // namespace quorvel
