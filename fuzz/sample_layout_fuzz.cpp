// Any bytes as a WAV file: finding the layout must never read out of
// bounds, and from a regular file and from a pipe it must be what the
// targets' own statement of the rules says (expected_layout.h): the same
// refusal, or the same start of the samples, channel count and end, which
// only a file's size can settle.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "expected_layout.h"
#include "memory_source.h"
#include "wav/sample_layout.h"

namespace {

using quorvel::FilterStatus;
using quorvel::fuzz::Verdict;

Verdict VerdictOf(FilterStatus status) {
  switch (status) {
    case FilterStatus::kOk: return Verdict::kTaken;
    case FilterStatus::kUnsupportedWidth: return Verdict::kUnsupportedWidth;
    case FilterStatus::kNotPcm: return Verdict::kNotPcm;
    case FilterStatus::kNotAWav: return Verdict::kNotAWav;
    default: break;
  }
  std::abort();  // memory does not fail a read
}

void Check(const uint8_t* data, size_t size, bool from_pipe) {
  quorvel::testing::MemorySource source(data, size, !from_pipe);
  const quorvel::LayoutResult found = quorvel::LocateSamples(source);
  // The format sets no limit to the channels; the filter's is its own.
  const quorvel::fuzz::ExpectedLayout e =
      quorvel::fuzz::ExpectLayout(data, size, from_pipe, quorvel::fuzz::rules::kAnyChannels);
  if (VerdictOf(found.status) != e.verdict) std::abort();
  if (e.verdict != Verdict::kTaken) return;
  const quorvel::SampleLayout& l = found.layout;
  if (l.data_offset != e.samples_begin || l.channels != e.channels || l.data_size != e.data_size) {
    std::abort();
  }
  // Without an end the samples run to the end of the source; a pipe's
  // stated end past it is either a placeholder or the source ending early.
  const uint64_t end = l.samples_end.value_or(size);
  if (std::min<uint64_t>(end, size) != e.samples_end) std::abort();
  if ((end > size && !l.may_end_early) != e.ends_early) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size, false);
  Check(data, size, true);
  return 0;
}
