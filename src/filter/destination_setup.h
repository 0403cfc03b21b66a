#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_streams.h"

namespace quorvel {

// Called once the source is judged and the destination is ready, before
// anything is written to it, with the sample count the header states (its
// data size / 2).
using SampleCountReport = void (*)(uint32_t samples);

// Making the destination ready, after the same-file check and before the
// first byte is written: it is cut to nothing, the sample count is
// reported, and the source's size is reserved (the destination ends up
// exactly as long as the source). False, with nothing reported, when it
// cannot be cut.
struct DestinationSetup {
  std::optional<uint64_t> reserve_bytes;
  SampleCountReport report_samples;
  uint32_t samples;

  bool MakeReady(OutputFile& destination) const {
    if (!destination.TruncateTo(0)) return false;
    report_samples(samples);
    if (reserve_bytes) destination.Reserve(*reserve_bytes);
    return true;
  }
};

}  // namespace quorvel
