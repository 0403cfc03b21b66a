#pragma once

#include <cstdint>

#include "frame/result_codes.h"
#include "recorder/sound_recorder.h"

namespace quorvel::testing {

// The recorder's internals, answering in the public result codes as the
// exported functions do.
inline int32_t StartCode(NativePath file_name) {
  return StartResultCode(SoundRecorderStart(file_name));
}
inline int32_t StopCode() { return StopResultCode(SoundRecorderStop()); }

}  // namespace quorvel::testing
