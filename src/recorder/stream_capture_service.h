#pragma once

#include <memory>

#include "recorder/capture_service.h"
#include "recorder/capture_stream.h"

namespace quorvel {

using CaptureStreamOpener = std::unique_ptr<CaptureStream> (*)(const StreamFormat& format);

// The capture service every platform shares (buffer queue, capture thread,
// completions, a Stop that returns in bounded time) over the streams that
// open_stream gives. PlatformCaptureService is this over
// OpenPlatformCaptureStream.
std::unique_ptr<CaptureService> MakeStreamCaptureService(CaptureStreamOpener open_stream);

}  // namespace quorvel
