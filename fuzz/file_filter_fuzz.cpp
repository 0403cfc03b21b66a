// Any bytes as a source file for the file filter, the destination in a
// private folder: the call returns one of the results a readable regular
// source can give; a refused source leaves the destination as it was; on
// success the destination is, byte for byte, the source with exactly the
// samples the rule says filtered, one step per sample from the residual the
// call started with. Memory errors are the sanitizers' to find.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/low_pass.h"
#include "expected_samples_end.h"
#include "memory_source.h"
#include "reference_filter.h"
#include "wav/byte_order.h"
#include "wav/sample_layout.h"
#include "wav/wav_file_filter.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Paths {
  std::string source, destination;
};

const Paths& PrivatePaths() {
  static const Paths paths = [] {
    char dir[] = "/tmp/quorvel-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    return Paths{std::string(dir) + "/in.wav", std::string(dir) + "/out.wav"};
  }();
  return paths;
}

void WriteAll(const std::string& path, const uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Refusal(quorvel::FilterStatus status) {
  using quorvel::FilterStatus;
  return status == FilterStatus::kUnsupportedWidth || status == FilterStatus::kNotAWav ||
         status == FilterStatus::kNotPcm;
}

// The filter reports the sample count; the console line itself is the
// exported surface's, not the filter's.
void IgnoreSampleCount(uint32_t) {}

// The source with its whole frames in [begin, end) filtered one sample at a
// time, clamped on store.
Bytes Expected(const uint8_t* data, std::size_t size, const quorvel::SampleLayout& l,
               std::size_t end, quorvel::FilterResidual& residual) {
  Bytes out(data, data + size);
  const std::size_t frames = (end - l.data_offset) / (2 * l.channels);
  std::array<quorvel::BiquadState, quorvel::kMaxChannels> states{};
  quorvel::testing::ReferenceFilterPcm16(out.data() + l.data_offset, frames, l.channels,
                                         states.data(), quorvel::ToQ30(quorvel::kBuiltInLowPass),
                                         residual);
  return out;
}

// A canonical header ("RIFF", "WAVE", a 16-byte "fmt ", "data" in place)
// whose 16-bit data has a format tag other than PCM.
bool CanonicalButNotPcm(const uint8_t* d, std::size_t size) {
  const auto at = [d](std::size_t offset, const char* id) {
    return std::equal(id, id + 4, d + offset);
  };
  return size >= 44 && at(0, "RIFF") && at(8, "WAVE") && at(12, "fmt ") &&
         quorvel::LoadLe32(d + 16) == 16 && at(36, "data") && quorvel::LoadLe16(d + 34) == 16 &&
         quorvel::LoadLe16(d + 20) != 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& paths = PrivatePaths();
  WriteAll(paths.source, data, size);
  static const Bytes kLeftAlone = {'l', 'e', 'f', 't', ' ', 'a', 'l', 'o', 'n', 'e'};
  WriteAll(paths.destination, kLeftAlone.data(), kLeftAlone.size());

  // The filter's residual, carried from call to call as the library does;
  // the reference runs on a copy of it.
  static quorvel::FilterResidual filter_residual;
  quorvel::FilterResidual residual = filter_residual;
  const quorvel::FilterStatus result = quorvel::FilterWavFile(
      paths.source.c_str(), paths.destination.c_str(), filter_residual, IgnoreSampleCount);
  // A private, readable regular file into a private folder can only be
  // filtered or refused.
  if (result != quorvel::FilterStatus::kOk && !Refusal(result)) std::abort();
  if (CanonicalButNotPcm(data, size) && result != quorvel::FilterStatus::kNotPcm) std::abort();
  const Bytes destination = ReadAll(paths.destination);
  if (Refusal(result)) {
    if (destination != kLeftAlone || filter_residual.bits != residual.bits) std::abort();
    return 0;
  }

  quorvel::testing::MemorySource source(data, size);
  const quorvel::LayoutResult found = quorvel::LocateSamples(source);
  if (found.status != quorvel::LayoutStatus::kOk) std::abort();
  const Bytes expected =
      Expected(data, size, found.layout,
               static_cast<std::size_t>(
                   quorvel::fuzz::ExpectedSamplesEnd(found.layout, size).value_or(size)),
               residual);
  if (destination != expected || filter_residual.bits != residual.bits) std::abort();
  return 0;
}
