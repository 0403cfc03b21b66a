#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dsp/biquad_block.h"
#include "wav/wav_header.h"

namespace quorvel {

enum class ReadStatus { kOk, kShort, kError };

// Positioned reads over the source, so the layout can be found without
// writing anything and without keeping the file in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly n bytes at offset.
  virtual ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n) = 0;
  // The total size, when the source has one (a regular file).
  virtual std::optional<uint64_t> Size() const = 0;
};

// Where the samples of a 16-bit PCM WAV file are. Bytes before data_offset,
// and from samples_end on when it is set, are not samples and pass unchanged.
struct SampleLayout {
  WavHeaderBytes first_bytes{};  // bytes 0..43 as read
  uint64_t data_offset = 0;
  uint32_t data_size = 0;  // as the "data" chunk states it
  unsigned channels = 0;
  std::optional<uint64_t> samples_end;
};

enum class LayoutStatus {
  kOk,
  kTooShort,          // fewer bytes than a header
  kUnsupportedWidth,  // bits per sample other than 16
  kUnsupportedChannels,
  kNotWave,  // neither canonical nor a walkable RIFF/WAVE
  kReadError,
};

struct LayoutResult {
  LayoutStatus status = LayoutStatus::kNotWave;
  SampleLayout layout;
};

// A file whose bytes 36..39 are "data" is taken as the canonical header
// without further checks; any other file must be RIFF/WAVE with a "fmt "
// chunk before its "data" chunk. Trailing chunks after the data are kept out
// of the samples only when the data size is plausible and they parse whole.
LayoutResult LocateSamples(ByteSource& source);

}  // namespace quorvel
