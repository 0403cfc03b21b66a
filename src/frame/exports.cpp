// The library's whole exported surface. Paths become file names here, so the
// layers below deal only in names.

#include "QuorvelWAVFilterIIR.h"
#include "frame/filter_context.h"
#include "frame/wide_path.h"
#include "recorder/sound_recorder.h"
#include "wav/wav_file_filter.h"

namespace {

// Zero when the library is loaded and never reset: every call in the process
// goes on from the residual the one before it left.
constinit quorvel::FilterContext process_filter;

}  // namespace

extern "C" {

QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL WAVFilterIIR(const wchar_t* source,
                                                                      const wchar_t* destination) {
  quorvel::NarrowPath source_name;
  quorvel::NarrowPath destination_name;
  if (!quorvel::WidePathToNarrow(source, source_name) ||
      !quorvel::WidePathToNarrow(destination, destination_name)) {
    return WAVFILTERIIR_BAD_PATH;
  }
  const std::lock_guard<std::mutex> lock(process_filter.mutex);
  return quorvel::FilterWavFile(source_name.c_str(), destination_name.c_str(),
                                process_filter.residual);
}

QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStart(const wchar_t* path) {
  quorvel::NarrowPath name;
  return quorvel::SoundRecorderStart(quorvel::WidePathToNarrow(path, name) ? name.c_str()
                                                                           : nullptr);
}

QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStop(void) {
  return quorvel::SoundRecorderStop();
}

}  // extern "C"
