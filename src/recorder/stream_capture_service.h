#pragma once

#include <chrono>
#include <memory>

#include "recorder/capture_service.h"
#include "recorder/capture_stream.h"

namespace quorvel {

using CaptureStreamOpener = std::unique_ptr<CaptureStream> (*)(const StreamFormat& format);

// How long Open waits for a stream: a sound server that is frozen holds the
// platform's open far longer than a host should wait for Start.
inline constexpr std::chrono::milliseconds kOpenDeadline{5000};

// The capture service every platform shares (buffer queue, capture thread,
// completions, an Open and a Stop that return in bounded time) over the
// streams that open_stream gives. PlatformCaptureService is this over
// OpenPlatformCaptureStream.
std::unique_ptr<CaptureService> MakeStreamCaptureService(
    CaptureStreamOpener open_stream, std::chrono::milliseconds open_deadline = kOpenDeadline);

}  // namespace quorvel
