// Any bytes as a WAV file: the layout found must lie inside the file, and
// finding it must never read out of bounds.

#include <cstdint>
#include <cstdlib>

#include "memory_source.h"
#include "wav/sample_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool sized : {true, false}) {
    quorvel::testing::MemorySource source(data, size, sized);
    const quorvel::LayoutResult r = quorvel::LocateSamples(source);
    if (r.status != quorvel::LayoutStatus::kOk) continue;
    const quorvel::SampleLayout& l = r.layout;
    if (l.channels == 0 || l.channels > quorvel::kMaxChannels) std::abort();
    if (l.data_offset < 44 || (sized && l.data_offset > size)) std::abort();
    if (l.samples_end && (*l.samples_end < l.data_offset || *l.samples_end > size)) std::abort();
  }
  return 0;
}
