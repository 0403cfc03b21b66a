#pragma once

#include <cstdint>

#include "recorder/sound_recorder.h"
#include "wav/wav_file_filter.h"

namespace quorvel {

// The public result codes (QuorvelWAVFilterIIR.h) for the layers' own
// statuses: the only place that knows both.
int32_t FilterResultCode(FilterStatus status);
int32_t StartResultCode(StartStatus status);
// The blocks written, or a negative code.
int32_t StopResultCode(const StopResult& result);

}  // namespace quorvel
