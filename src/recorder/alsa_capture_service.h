#pragma once

#include "recorder/capture_service.h"

namespace quorvel {

// The capture service over ALSA's "default" PCM, which is the default
// capture source on plain ALSA, PulseAudio and PipeWire systems alike. Each
// open device has one capture thread, started by Start and joined by Stop;
// completions run on it.
CaptureService& AlsaCaptureService();

}  // namespace quorvel
