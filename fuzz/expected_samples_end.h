#pragma once

// The fuzz targets' own statement of where the samples end, written from the
// rule rather than from the layout reader's code.

#include <cstdint>
#include <optional>

#include "wav/sample_layout.h"
#include "wav/unknown_length_sizes.h"

namespace quorvel::fuzz {

// Where the samples end by the rule, from the data chunk's place and size;
// nothing when they run to the end of the source. A size written for an
// unknown length (the producers' table; for RF64's 64-bit sizes 0 or all
// ones) limits nothing, however far the source goes past it. A file can tell
// an empty data chunk (size 0, the RIFF size counting the file exactly) from
// an interrupted recording's 0; a pipe cannot. Past 4 GiB a file's 32-bit
// size may have been kept modulo 2^32, so its samples end at the furthest
// offset the stated size can stand for; a pipe's first stated end is where
// the filter starts judging that (the layout only states it).
inline std::optional<uint64_t> ExpectedSamplesEnd(const SampleLayout& l,
                                                  std::optional<uint64_t> file_size) {
  if (file_size && l.data_size == 0 && l.riff_size < UINT64_MAX - 8 &&
      l.riff_size + 8 == *file_size) {
    return l.data_offset;
  }
  const bool unknown =
      l.sizes_64 ? l.data_size == 0 || l.data_size == UINT64_MAX
                 : IsUnknownLengthSize(static_cast<uint32_t>(l.data_size), l.channels * 2);
  if (unknown || l.data_size > UINT64_MAX - l.data_offset) return std::nullopt;
  const uint64_t end = l.data_offset + l.data_size;
  if (!file_size) return end;
  if (end > *file_size) return std::nullopt;
  if (l.sizes_64) return end;
  constexpr uint64_t kWrap = uint64_t{1} << 32;
  return end + (*file_size - end) / kWrap * kWrap;
}

}  // namespace quorvel::fuzz
