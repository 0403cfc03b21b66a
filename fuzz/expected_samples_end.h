#pragma once

// The fuzz targets' own statement of where the samples end, written from the
// rule rather than from the layout reader's code.

#include <cstdint>
#include <optional>

#include "wav/sample_layout.h"

namespace quorvel::fuzz {

// Where the samples end by the rule, from the data chunk's place and size;
// nothing when they run to the end of the source. A file can tell an empty
// data chunk (size 0, the RIFF size counting the file exactly) from an
// interrupted recording's 0; a pipe cannot. Past 4 GiB a file's size may
// have been kept modulo 2^32, so its samples end at the furthest offset the
// stated size can stand for.
inline std::optional<uint64_t> ExpectedSamplesEnd(const SampleLayout& l,
                                                  std::optional<uint64_t> file_size) {
  if (file_size && l.data_size == 0 && uint64_t{l.riff_size} + 8 == *file_size) {
    return l.data_offset;
  }
  if (l.data_size == 0 || l.data_size == 0xFFFFFFFF) return std::nullopt;
  const uint64_t end = l.data_offset + l.data_size;
  if (!file_size) return end;
  if (end > *file_size) return std::nullopt;
  constexpr uint64_t kWrap = uint64_t{1} << 32;
  return end + (*file_size - end) / kWrap * kWrap;
}

}  // namespace quorvel::fuzz
