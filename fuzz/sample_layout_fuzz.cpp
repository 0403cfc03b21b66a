// Any bytes as a WAV file: the layout found must lie inside the file,
// finding it must never read out of bounds, and a pipe (no size) must find
// what a regular file finds, but for where the samples end, which only a
// file's size can settle.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "expected_samples_end.h"
#include "memory_source.h"
#include "wav/sample_layout.h"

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
    if (l.samples_end != quorvel::fuzz::ExpectedSamplesEnd(l, file_size)) std::abort();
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
