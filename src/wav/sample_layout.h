#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wav/filter_status.h"
#include "wav/wav_header.h"

namespace quorvel {

// kBeyondReach: the bytes exist, perhaps, but the source cannot go that far
// (a pipe would have to hold more of itself than it may).
// kNoMemory: the bytes could not be held.
enum class ReadStatus { kOk, kShort, kError, kBeyondReach, kNoMemory };

// Reads over the source, so the layout can be found without writing
// anything. LocateSamples asks for offsets front to back and may ask again
// for bytes it has read before.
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
// Without samples_end the samples run to the end of the file. With
// may_end_early, samples_end comes from a size written before the length
// was known, and a source that ends before it simply ends the samples. With
// may_have_wrapped (a pipe, whose length cannot be compared with the size),
// the stated size may be the true one modulo 2^32: what the stream holds at
// samples_end decides whether the samples end there (SampleFilter).
struct SampleLayout {
  uint64_t data_offset = 0;
  uint64_t data_size = 0;  // as the "data" chunk states it (an RF64 file: its ds64 chunk)
  uint64_t riff_size = 0;  // as the RIFF preamble states it (an RF64 file: its ds64 chunk)
  bool sizes_64 = false;   // RF64 or BW64: the sizes are 64-bit, and never wrap
  unsigned channels = 0;
  std::optional<uint64_t> samples_end;
  bool may_end_early = false;
  bool may_have_wrapped = false;
};

struct LayoutResult {
  FilterStatus status = FilterStatus::kNotAWav;
  SampleLayout layout;
};

// A file whose first 44 bytes are the canonical header ("RIFF", "WAVE", a
// 16-byte "fmt " and "data" where that header has them) is taken as it
// stands; any other must be RIFF/WAVE with a "fmt " chunk before its "data"
// chunk, or RF64/WAVE (BW64/WAVE) whose first chunk is "ds64". The width is
// checked first, then that the data is plain PCM, then that it has channels
// at all (how many the filter takes is its own limit). Fewer bytes than a
// header, or more before the samples than a pipe may hold, are no WAV; a
// read that fails is an I/O error. Where the samples end is FindSamplesEnd's
// rule.
LayoutResult LocateSamples(ByteSource& source);

}  // namespace quorvel
