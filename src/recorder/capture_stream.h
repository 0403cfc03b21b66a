#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel {

// The one thing a platform implements for the recorder: a stream of 16-bit
// PCM from the default capture source. Each platform's backend file defines
// OpenPlatformCaptureStream (alsa_capture_stream.cpp, wavein_capture_stream.cpp);
// the buffer queue, the completions and the capture thread are the shared
// capture service's (capture_service.h), the same on every platform.
//
// Threads:
// - Open, QueueBuffers and Start run on the host's thread, in that order,
//   before the capture thread exists.
// - From a successful Start on, the capture thread owns the stream: Read,
//   ReadAvailable, Stop and the destructor run on it, one at a time. A
//   stream that never started is stopped and destroyed on the host's thread.
// - Wake may run on any thread at any time, also while Read waits.
// - A capture thread that does not come back (a device call that never
//   returns) keeps its stream: the stream is then never stopped nor
//   destroyed, so whatever the platform's code does when it returns, it
//   finds its stream intact.
// - No method calls back into the library.

struct StreamFormat {
  uint32_t samples_per_second;
  uint16_t channels;  // 16-bit samples, interleaved
};

class CaptureStream {
 public:
  enum class ReadResult {
    kData,    // at least one whole frame read
    kWoken,   // Wake was called; nothing read
    kFailed,  // the device is gone or broken; capture is over
  };

  virtual ~CaptureStream() = default;

  // The most one Read or ReadAvailable gives, in bytes: the room a caller
  // offers them. A whole multiple of the frame size.
  virtual std::size_t ReadLimit() const = 0;
  // Hands the platform its buffers, ready for capture. False when it will
  // not take them.
  virtual bool QueueBuffers() = 0;
  virtual bool Start() = 0;
  // Waits until audio is there or Wake is called, then reads at most
  // max_bytes of whole frames into out; got is the count read. Waiting uses
  // no processor time, also while a device says it is ready with too little
  // to read.
  virtual ReadResult Read(uint8_t* out, std::size_t max_bytes, std::size_t& got) = 0;
  // What the device holds now, without waiting: at most max_bytes of whole
  // frames. Capture goes on.
  virtual std::size_t ReadAvailable(uint8_t* out, std::size_t max_bytes) = 0;
  // Makes a Read that waits now, or the next one, return kWoken at once.
  virtual void Wake() = 0;
  // Ends capture and lets go of the platform's buffers.
  virtual void Stop() = 0;
};

// The platform's default capture source at format, or nullptr when there is
// none or it will not give that format.
std::unique_ptr<CaptureStream> OpenPlatformCaptureStream(const StreamFormat& format);

}  // namespace quorvel
