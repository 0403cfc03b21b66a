// Any bytes as a source file for the file filter, the destination in a
// private folder: the call returns one of its documented results, and on
// success the destination has the source's length, with everything that is
// not whole frames of samples copied unchanged. Memory errors are the
// sanitizers' to find.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "memory_source.h"
#include "wav/sample_layout.h"
#include "wav/wav_file_filter.h"

namespace {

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

bool Documented(int32_t result) {
  switch (result) {
    case WAVFILTERIIR_OK:
    case WAVFILTERIIR_BAD_PATH:
    case WAVFILTERIIR_SOURCE_OPEN_FAILED:
    case WAVFILTERIIR_DEST_CREATE_FAILED:
    case WAVFILTERIIR_UNSUPPORTED_WIDTH:
    case WAVFILTERIIR_NOT_A_WAV:
    case WAVFILTERIIR_IO_ERROR:
    case WAVFILTERIIR_SAME_FILE:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SameRange(const std::vector<uint8_t>& a, const uint8_t* b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The filter prints a line per call; thousands a second would only slow
  // the fuzzer down.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& paths = PrivatePaths();
  {
    std::ofstream out(paths.source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  static quorvel::FilterResidual residual;
  const int32_t result =
      quorvel::FilterWavFile(paths.source.c_str(), paths.destination.c_str(), residual);
  if (!Documented(result)) std::abort();
  if (result != WAVFILTERIIR_OK) return 0;

  const std::vector<uint8_t> destination = ReadAll(paths.destination);
  if (destination.size() != size) std::abort();
  quorvel::testing::MemorySource source(data, size);
  const quorvel::LayoutResult found = quorvel::LocateSamples(source);
  if (found.status != quorvel::LayoutStatus::kOk) std::abort();
  const quorvel::SampleLayout& l = found.layout;
  const std::size_t samples_begin = l.data_offset;
  const std::size_t samples_end = l.samples_end ? *l.samples_end : size;
  const std::size_t frame_bytes = 2 * l.channels;
  const std::size_t whole_end = samples_begin + (samples_end - samples_begin) / frame_bytes *
                                                    frame_bytes;
  if (!SameRange(destination, data, 0, samples_begin) ||
      !SameRange(destination, data, whole_end, size)) {
    std::abort();
  }
  return 0;
}
