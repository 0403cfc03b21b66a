// The library's whole exported surface. Hosts' wide paths become the
// platform's native names here, the layers' own statuses become the public
// result codes, and the filter's console line is printed.

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "QuorvelWAVFilterIIR.h"
#include "frame/filter_context.h"
#include "frame/result_codes.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "recorder/sound_recorder.h"
#include "filter/wav_file_filter.h"

namespace {

// Zero when the library is loaded and never reset: every call in the process
// goes on from the residual the one before it left. (Not constinit: MinGW's
// std::mutex has no constant constructor.)
quorvel::FilterContext process_filter;

// A host may fork while another of its threads is inside a call (a pool of
// worker processes forked from a busy one): its child must still be able to
// call.
const bool renewed_in_fork_child =
    quorvel::RunInForkChild([] { process_filter.RenewInForkChild(); });

// The one line the library prints, once the destination is ready and before
// anything is written to it.
void PrintSampleCount(uint32_t samples) {
  char line[32];
  std::snprintf(line, sizeof line, "Samples=%" PRIu32 "\n", samples);
  quorvel::WriteStandardOutput(line);
}

}  // namespace

extern "C" {

QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL WAVFilterIIR(const wchar_t* source,
                                                                      const wchar_t* destination) {
  quorvel::NativePathBuffer source_name;
  quorvel::NativePathBuffer destination_name;
  if (!quorvel::WidePathToNative(source, source_name) ||
      !quorvel::WidePathToNative(destination, destination_name)) {
    return WAVFILTERIIR_BAD_PATH;
  }
  return quorvel::FilterCallResult([&] {
    const std::lock_guard<std::mutex> lock(process_filter.mutex);
    quorvel::FilterResidual residual = process_filter.residual;
    const quorvel::FilterStatus status = quorvel::FilterWavFile(
        source_name.c_str(), destination_name.c_str(), residual, PrintSampleCount);
    process_filter.residual = residual;
    return status;
  });
}

QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStart(const wchar_t* path) {
  quorvel::NativePathBuffer name;
  // A capture that cannot get its memory or its thread could not start;
  // everything it had opened is closed again on the way out.
  try {
    return quorvel::StartResultCode(quorvel::SoundRecorderStart(
        quorvel::WidePathToNative(path, name) ? name.c_str() : nullptr));
  } catch (...) {
    return SOUNDRECORDER_START_FAILED;
  }
}

QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStop(void) {
  // Nothing in Stop allocates; the lock and the join are all that could
  // throw, and a host in C must still get a code.
  try {
    return quorvel::StopResultCode(quorvel::SoundRecorderStop());
  } catch (...) {
    return SOUNDRECORDER_WRITE_FAILED;
  }
}

}  // extern "C"
