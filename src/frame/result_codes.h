#pragma once

#include <cerrno>
#include <cstdint>
#include <new>

#include "QuorvelWAVFilterIIR.h"
#include "recorder/sound_recorder.h"
#include "filter/wav_file_filter.h"

namespace quorvel {

// The public result codes (QuorvelWAVFilterIIR.h) for the layers' own
// statuses: the only place that knows both.
int32_t FilterResultCode(FilterStatus status);
int32_t StartResultCode(StartStatus status);
// The blocks written, or a negative code.
int32_t StopResultCode(const StopResult& result);

// A filter call's public code, with no exception let out: none may reach a
// host written in C, and what the call cannot get (memory, a lock) is a
// failed transfer. Where memory was the cause, errno says ENOMEM, so a host
// can tell it.
template <typename Call>
int32_t FilterCallResult(Call&& call) noexcept {
  try {
    const FilterStatus status = call();
    if (status == FilterStatus::kNoMemory) errno = ENOMEM;
    return FilterResultCode(status);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (...) {
  }
  return WAVFILTERIIR_IO_ERROR;
}

}  // namespace quorvel
