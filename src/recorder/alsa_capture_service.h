#pragma once

#include "recorder/capture_service.h"

namespace quorvel {

// The capture service over ALSA's "default" PCM, which is the default
// capture source on plain ALSA, PulseAudio and PipeWire systems alike. Each
// open device has one capture thread, started by Start, which owns the PCM
// from then on and closes it when capture ends; completions run on it. Stop
// waits for it at most two seconds; a thread stuck in the device longer is
// left behind. From the first capture thread on, the library stays loaded
// until the process exits.
CaptureService& AlsaCaptureService();

}  // namespace quorvel
