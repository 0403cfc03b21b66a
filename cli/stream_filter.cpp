#include "stream_filter.h"

#include <cinttypes>
#include <cstdio>

#include "QuorvelWAVFilterIIR.h"
#include "filter/wav_file_filter.h"
#include "frame/result_codes.h"
#include "platform/native_path.h"
#include "platform/process.h"

namespace {

template <void (*write)(const char*)>
void ReportOn(uint32_t samples) {
  char line[32];
  std::snprintf(line, sizeof line, "Samples=%" PRIu32 "\n", samples);
  write(line);
}

}  // namespace

int32_t FilterWithStreams(std::optional<quorvel::NativeFile::Handle> input, const Argument& source,
                          std::optional<quorvel::NativeFile::Handle> output,
                          const Argument& destination) {
  quorvel::NativePathBuffer source_name;
  quorvel::NativePathBuffer destination_name;
  quorvel::FilterSide from;
  quorvel::FilterSide to;
  if (input) {
    from.stream = *input;
  } else if (source.path && quorvel::WidePathToNative(source.path->c_str(), source_name)) {
    from.name = source_name.c_str();
  } else {
    return WAVFILTERIIR_BAD_PATH;
  }
  if (output) {
    to.stream = *output;
  } else if (destination.path &&
             quorvel::WidePathToNative(destination.path->c_str(), destination_name)) {
    to.name = destination_name.c_str();
  } else {
    return WAVFILTERIIR_BAD_PATH;
  }
  // One call in the process: the residual starts from zero, as the
  // library's does in a fresh process.
  quorvel::FilterResidual residual{};
  return quorvel::FilterCallResult([&] {
    return quorvel::FilterWav(
        from, to, residual,
        output ? ReportOn<quorvel::WriteStandardError> : ReportOn<quorvel::WriteStandardOutput>);
  });
}
