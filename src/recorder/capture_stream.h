#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace quorvel {

// The capture seam, in two parts.
//
// What a platform implements, in one file (alsa_capture_stream.cpp,
// wavein_capture_stream.cpp): CaptureStream, a stream of 16-bit PCM from the
// default capture source, and OpenPlatformCaptureStream.
//
// What every platform shares (capture_stream.cpp): BlockCapture, which opens
// a stream within a deadline, reads it on a capture thread of the library's
// own, hands each filled block to a completion function on that thread, and
// stops within a deadline whatever the device does.

struct StreamFormat {
  uint32_t samples_per_second;
  uint16_t channels;  // 16-bit samples, interleaved
};

// Threads:
// - Open, QueueBuffers, Start and AwaitFirstPeriod run on one thread of the
//   library's own, in that order, before the capture thread exists: a
//   frozen sound server may hold any of them, and the host waits for them
//   only until its deadline.
// - From a successful Start on, the capture thread owns the stream: Read,
//   ReadAvailable, Stop and the destructor run on it, one at a time. A
//   stream that never got that far is stopped and destroyed on the thread
//   that opened it.
// - Wake may run on any thread at any time, also while Read waits.
// - A capture thread that does not come back (a device call that never
//   returns) keeps its stream: the stream is then never stopped nor
//   destroyed, so whatever the platform's code does when it returns, it
//   finds its stream intact.
// - No method calls back into the library.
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
  // Waits, until deadline at most, for the device to have its first period
  // ready to read (it is not read: it belongs to the recording). A device
  // that accepts a start and never delivers (a frozen sound server whose
  // client library does not wait for it) is told apart from one that
  // records. A platform that cannot ask takes a started device as
  // delivering.
  virtual bool AwaitFirstPeriod(std::chrono::steady_clock::time_point deadline) {
    static_cast<void>(deadline);
    return true;
  }
  // Waits until audio is there or Wake is called, then reads at most
  // max_bytes of whole frames into out; got is the count read. Waiting uses
  // no processor time, also while a device says it is ready with too little
  // to read.
  virtual ReadResult Read(uint8_t* out, std::size_t max_bytes, std::size_t& got) = 0;
  // What the device holds now, without waiting: at most max_bytes of whole
  // frames. Capture goes on.
  virtual std::size_t ReadAvailable(uint8_t* out, std::size_t max_bytes) = 0;
  // ReadAvailable for a process that is ending with the capture thread
  // already gone (a Windows process-exit detach): what the device holds,
  // read without a call to the device or a lock. Where no platform's
  // process ends that way, nothing.
  virtual std::size_t ReadAvailableAtProcessExit(uint8_t* /*out*/, std::size_t /*max_bytes*/) {
    return 0;
  }
  // Makes a Read that waits now, or the next one, return kWoken at once.
  virtual void Wake() = 0;
  // Ends capture and lets go of the platform's buffers.
  virtual void Stop() = 0;
};

// The platform's default capture source at format, or nullptr when there is
// none or it will not give that format.
std::unique_ptr<CaptureStream> OpenPlatformCaptureStream(const StreamFormat& format);

using CaptureStreamOpener = std::unique_ptr<CaptureStream> (*)(const StreamFormat& format);

// How long a start waits for its destination and for the device to open and
// deliver its first period: a sound server that is frozen holds the
// platform's calls far longer than a host should wait.
inline constexpr std::chrono::milliseconds kOpenDeadline{5000};
// How long BlockCapture::Stop waits for the capture thread.
inline constexpr std::chrono::milliseconds kStopDeadline{2000};

enum class CaptureMessage {
  // A block is full, or was cut short by Stop or by a failing device: bytes
  // is what it holds, and the rest of the block is silence.
  kBufferFilled,
  // The device failed and capture is over; a partly filled block has been
  // completed first. Nothing follows it.
  kLost,
};

// Runs on the capture thread, one call at a time. block is the capture
// thread's own and holds block_bytes; it is valid only during the call.
using CompletionFunction = void (*)(CaptureMessage message, uintptr_t instance,
                                    const uint8_t* block, uint32_t bytes);

class BlockCapture {
 public:
  enum class Stopped {
    kStopped,     // the capture thread has ended; no completion runs any more
    kLeftBehind,  // it did not come back in time (see Stop)
  };

  enum class Opening {
    kStarted,      // the device delivers
    kNoDevice,     // none, or it did not open and deliver before the deadline
    kQueueFailed,  // it would not take its buffers
    kStartFailed,  // it would not start
  };

  // The default capture source at format, in blocks of block_bytes (a whole
  // number of frames), each handed to complete with instance: opened,
  // given its buffers, started and delivering its first period, all before
  // deadline. nullptr with why otherwise: a call still stuck at the
  // deadline is left behind, and closes its stream if it ever returns.
  static std::unique_ptr<BlockCapture> Open(const StreamFormat& format, uint32_t block_bytes,
                                            CompletionFunction complete, uintptr_t instance,
                                            std::chrono::steady_clock::time_point deadline,
                                            Opening& why);

  ~BlockCapture();
  BlockCapture(const BlockCapture&) = delete;
  BlockCapture& operator=(const BlockCapture&) = delete;

  // Starts the capture thread, which reads from the first period on; it
  // runs once. False when no thread can be had (the device is then let go).
  bool Start();
  // Ends capture: what the device already holds is read, a partly filled
  // block completed, and the stream let go. Waits for the capture thread at
  // most kStopDeadline: a thread stuck in the device, or in a completion,
  // is then left behind, and no completion begins after Stop returns (one
  // that had begun may still be running).
  Stopped Stop();
  // Stop's hand-over for a process that is ending with the capture thread
  // already gone: what the device holds and the partly filled block go to
  // complete, a block at a time on the calling thread, as the capture
  // thread would have handed them over; no lock is taken (a thread that was
  // ended may hold one). Nothing once the capture thread had let go of the
  // stream.
  void HandOverAtProcessExit(CompletionFunction complete);

  class Thread;  // what the capture thread shares with it

 private:
  explicit BlockCapture(std::shared_ptr<Thread> thread);

  std::shared_ptr<Thread> thread_;
  std::thread worker_;
  bool started_ = false;
};

// How long a start now waits: kOpenDeadline, or what a test set.
std::chrono::milliseconds CaptureOpenDeadline();

// For tests: the opener and open deadline of every later BlockCapture::Open
// (nullptr: the platform's, with kOpenDeadline).
void SetCaptureStreamOpenerForTesting(CaptureStreamOpener open,
                                      std::chrono::milliseconds deadline = kOpenDeadline);

}  // namespace quorvel
