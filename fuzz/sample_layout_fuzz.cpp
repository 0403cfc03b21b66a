// Any bytes as a WAV file: the layout found must lie inside the file,
// finding it must never read out of bounds, and a pipe (no size) must find
// what a regular file finds, but for where the samples end, which only a
// file's size can settle.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "memory_source.h"
#include "wav/sample_layout.h"

namespace {

// Where the samples end by the rule, from the data chunk's place and size.
// A file can tell an empty data chunk (size 0, the RIFF size counting the
// file exactly) from an interrupted recording's 0; a pipe cannot. Past 4 GiB
// a file's size may have been kept modulo 2^32, so its samples end at the
// furthest offset the stated size can stand for.
std::optional<uint64_t> ExpectedSamplesEnd(const quorvel::SampleLayout& l,
                                           std::optional<uint64_t> file_size) {
  if (file_size && l.data_size == 0 && uint64_t{l.riff_size} + 8 == *file_size) {
    return l.data_offset;
  }
  if (l.data_size == 0 || l.data_size == 0xFFFFFFFF) return std::nullopt;
  uint64_t end = l.data_offset + l.data_size;
  if (!file_size) return end;
  if (end > *file_size) return std::nullopt;
  constexpr uint64_t kWrap = uint64_t{1} << 32;
  return end + (*file_size - end) / kWrap * kWrap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::testing::MemorySource file(data, size, true);
  quorvel::testing::MemorySource pipe(data, size, false);
  const quorvel::LayoutResult from_file = quorvel::LocateSamples(file);
  const quorvel::LayoutResult from_pipe = quorvel::LocateSamples(pipe);
  if (from_file.status != from_pipe.status) std::abort();
  if (from_file.status != quorvel::LayoutStatus::kOk) return 0;

  const auto check = [size](const quorvel::SampleLayout& l, std::optional<uint64_t> file_size) {
    if (l.channels == 0 || l.channels > quorvel::kMaxChannels) std::abort();
    if (l.data_offset < 44 || l.data_offset > size) std::abort();
    if (l.samples_end != ExpectedSamplesEnd(l, file_size)) std::abort();
  };
  check(from_file.layout, size);
  check(from_pipe.layout, std::nullopt);
  if (from_file.layout.data_offset != from_pipe.layout.data_offset ||
      from_file.layout.data_size != from_pipe.layout.data_size ||
      from_file.layout.channels != from_pipe.layout.channels) {
    std::abort();
  }
  return 0;
}
