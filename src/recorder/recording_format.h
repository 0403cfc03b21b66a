#pragma once

#include <cstdint>
#include <limits>

#include "wav/wav_header.h"

// The recorder's one format, in one place: the capture asks the device for
// it, every recording's header states it, and the command and the tests
// measure recordings by its block.

namespace quorvel {

struct RecordingFormat {
  uint16_t channels;
  uint32_t sample_rate;
  uint16_t bits_per_sample;
  constexpr uint16_t block_align() const { return channels * bits_per_sample / 8; }
  constexpr uint32_t bytes_per_second() const { return sample_rate * block_align(); }
};
// (The tests that are not C++ get these three values from
// cmake/QuorvelRecordingFormat.cmake, which reads them here.)
inline constexpr RecordingFormat kRecordingFormat = {
    .channels = 1, .sample_rate = 8000, .bits_per_sample = 16};

// A recording is its header, then blocks of one second.
inline constexpr uint64_t kRecordingHeaderBytes = kWavHeaderSize;
inline constexpr uint32_t kRecordingBlockBytes = kRecordingFormat.bytes_per_second();
// The most blocks whose RIFF size (36 + the data size) fits the header's 32
// bits: 268435 at 16000 bytes a block, about 74.6 hours.
inline constexpr int32_t kMaxRecordingBlocks =
    (std::numeric_limits<uint32_t>::max() - 36) / kRecordingBlockBytes;

// The header of a recording of block_count blocks. Sizes wrap in 32 bits.
WavHeader RecordingHeader(uint32_t block_count);

}  // namespace quorvel
