// The capture stream on Windows: the waveform-audio input API through the
// wave mapper.
//
// Completions come as an event (CALLBACK_EVENT), not as a callback: the API
// forbids calling wave functions from its callback, and this way none of the
// library's code runs in the driver's context. The capture thread waits on
// that event, copies the done buffers out in the order they were queued and
// hands each one back with waveInAddBuffer, which is legal there.

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "recorder/capture_stream.h"

namespace quorvel {
namespace {

// Enough queued buffers that the capture thread may fall most of a second
// behind (a slow disk) before the device has nowhere to record. A tenth of a
// second each: Stop discards what a partly filled buffer holds, so that is
// the most a recording loses at its end (and at the process's end).
constexpr std::size_t kBufferCount = 8;
constexpr uint32_t kBuffersPerSecond = 10;
constexpr uint32_t kBytesPerSample = 2;

// waveInReset hands every buffer back before it returns; should a driver be
// late, Stop waits this long for each before it gives up on it.
constexpr int kReleaseAttempts = 200;
constexpr DWORD kReleaseRetryMilliseconds = 5;

// What the driver may touch until the device is closed: the descriptors,
// their memory and the completion event. Apart from the stream, so that a
// device that will not close keeps them for as long as the process lives.
struct DriverShared {
  std::array<WAVEHDR, kBufferCount> headers{};
  std::array<bool, kBufferCount> prepared{};
  std::unique_ptr<uint8_t[]> memory;
  HANDLE done_event = nullptr;  // auto-reset, set by the driver

  ~DriverShared() {
    if (done_event != nullptr) ::CloseHandle(done_event);
  }
};

// The driver sets WHDR_DONE from its own thread after it has written the
// buffer and its byte count; the flag must be read afresh each time, and
// what the driver wrote before it must be seen after it.
bool IsDone(const WAVEHDR& header) {
  const DWORD flags = *static_cast<const volatile DWORD*>(&header.dwFlags);
  std::atomic_thread_fence(std::memory_order_acquire);
  return (flags & WHDR_DONE) != 0;
}

bool Unprepare(HWAVEIN device, WAVEHDR& header) {
  for (int attempt = 0;; ++attempt) {
    const MMRESULT result = ::waveInUnprepareHeader(device, &header, sizeof header);
    if (result == MMSYSERR_NOERROR) return true;
    if (result != WAVERR_STILLPLAYING || attempt == kReleaseAttempts) return false;
    ::Sleep(kReleaseRetryMilliseconds);
  }
}

class WaveInCaptureStream final : public CaptureStream {
 public:
  WaveInCaptureStream(HWAVEIN device, std::unique_ptr<DriverShared> shared, HANDLE wake,
                      std::size_t buffer_bytes, std::size_t frame_bytes)
      : device_(device),
        shared_(std::move(shared)),
        wake_(wake),
        buffer_bytes_(buffer_bytes),
        frame_bytes_(frame_bytes) {}

  ~WaveInCaptureStream() override {
    Stop();
    ::CloseHandle(wake_);
  }

  WaveInCaptureStream(const WaveInCaptureStream&) = delete;
  WaveInCaptureStream& operator=(const WaveInCaptureStream&) = delete;

  // Every done buffer fits in one read.
  std::size_t ReadLimit() const override { return kBufferCount * buffer_bytes_; }

  bool QueueBuffers() override {
    if (device_ == nullptr || queued_) return false;
    for (std::size_t i = 0; i < kBufferCount; ++i) {
      WAVEHDR& header = shared_->headers[i];
      header = WAVEHDR{};
      header.lpData = reinterpret_cast<LPSTR>(shared_->memory.get() + i * buffer_bytes_);
      header.dwBufferLength = static_cast<DWORD>(buffer_bytes_);
      if (::waveInPrepareHeader(device_, &header, sizeof header) != MMSYSERR_NOERROR) return false;
      shared_->prepared[i] = true;
      if (::waveInAddBuffer(device_, &header, sizeof header) != MMSYSERR_NOERROR) return false;
    }
    queued_ = true;
    return true;
  }

  bool Start() override {
    return device_ != nullptr && queued_ && ::waveInStart(device_) == MMSYSERR_NOERROR;
  }

  ReadResult Read(uint8_t* out, std::size_t max_bytes, std::size_t& got) override {
    got = 0;
    if (device_ == nullptr) return ReadResult::kFailed;
    // The wake event first, so that a Wake wins over audio already there.
    const HANDLE events[] = {wake_, shared_->done_event};
    for (;;) {
      if (::WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0) return ReadResult::kWoken;
      // The event is auto-reset and one signal may stand for several
      // buffers, so every done buffer is looked at before waiting again.
      got = CopyDone(out, max_bytes);
      if (got > 0) return ReadResult::kData;
      if (failed_) return ReadResult::kFailed;
      const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (waited == WAIT_OBJECT_0) return ReadResult::kWoken;
      // Anything but the completion event: the wait itself failed. What the
      // done buffers hold is still handed out first.
      if (waited != WAIT_OBJECT_0 + 1) failed_ = true;
    }
  }

  std::size_t ReadAvailable(uint8_t* out, std::size_t max_bytes) override {
    return device_ != nullptr ? CopyDone(out, max_bytes) : 0;
  }

  // The done buffers as the driver left them when the process began to
  // end; none goes back to the device, which is not called again.
  std::size_t ReadAvailableAtProcessExit(uint8_t* out, std::size_t max_bytes) override {
    failed_ = true;
    return device_ != nullptr ? CopyDone(out, max_bytes) : 0;
  }

  void Wake() override { ::SetEvent(wake_); }

  void Stop() override {
    if (device_ == nullptr) return;
    // Ends capture and marks every queued buffer done, partly filled ones
    // included; their audio is let go with them.
    ::waveInReset(device_);
    bool released = true;
    for (std::size_t i = 0; i < kBufferCount; ++i) {
      if (!shared_->prepared[i]) continue;
      if (Unprepare(device_, shared_->headers[i])) {
        shared_->prepared[i] = false;
      } else {
        released = false;
      }
    }
    if (released && ::waveInClose(device_) == MMSYSERR_NOERROR) {
      shared_.reset();
    } else {
      // The driver may still write into the buffers or set the event: they
      // stay where they are for good.
      static_cast<void>(shared_.release());
    }
    device_ = nullptr;
  }

 private:
  // Copies whole frames from the done buffers, oldest first, at most
  // max_bytes; a buffer that out cannot take whole is taken up from where
  // it was left the next time. Each emptied buffer goes back to the device.
  std::size_t CopyDone(uint8_t* out, std::size_t max_bytes) {
    std::size_t copied = 0;
    while (queued_ && IsDone(shared_->headers[next_])) {
      WAVEHDR& header = shared_->headers[next_];
      // The device records whole frames; a stray partial one is dropped.
      const std::size_t recorded = header.dwBytesRecorded - header.dwBytesRecorded % frame_bytes_;
      const std::size_t room = (max_bytes - copied) / frame_bytes_ * frame_bytes_;
      const std::size_t n = std::min(recorded - std::min(offset_, recorded), room);
      std::memcpy(out + copied, header.lpData + offset_, n);
      copied += n;
      offset_ += n;
      if (offset_ < recorded) break;  // out is full
      offset_ = 0;
      next_ = (next_ + 1) % kBufferCount;
      Requeue(header);
    }
    return copied;
  }

  void Requeue(WAVEHDR& header) {
    if (!failed_) {
      header.dwBytesRecorded = 0;
      if (::waveInAddBuffer(device_, &header, sizeof header) == MMSYSERR_NOERROR) return;
      // MMSYSERR_NODRIVER and the like: the device is gone.
      failed_ = true;
    }
    // Not queued again: it is no longer done, or it would be read twice.
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
  }

  HWAVEIN device_;  // nullptr once stopped
  std::unique_ptr<DriverShared> shared_;
  HANDLE wake_;  // auto-reset
  std::size_t buffer_bytes_;
  std::size_t frame_bytes_;
  bool queued_ = false;
  bool failed_ = false;
  std::size_t next_ = 0;    // the buffer the device completes next
  std::size_t offset_ = 0;  // bytes of it already copied out
};

}  // namespace

std::unique_ptr<CaptureStream> OpenPlatformCaptureStream(const StreamFormat& format) {
  const uint64_t frame_bytes = uint64_t{format.channels} * kBytesPerSample;
  const uint64_t bytes_per_second = format.samples_per_second * frame_bytes;
  const uint64_t buffer_bytes =
      (format.samples_per_second + kBuffersPerSecond - 1) / kBuffersPerSecond * frame_bytes;
  // The format's block size is 16 bits wide and its byte rate 32.
  if (frame_bytes == 0 || frame_bytes > 0xFFFF || buffer_bytes == 0 ||
      bytes_per_second > 0xFFFFFFFF) {
    return nullptr;
  }

  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = format.channels;
  wave.nSamplesPerSec = format.samples_per_second;
  wave.nAvgBytesPerSec = static_cast<DWORD>(bytes_per_second);
  wave.nBlockAlign = static_cast<WORD>(frame_bytes);
  wave.wBitsPerSample = 16;
  wave.cbSize = 0;

  std::unique_ptr<DriverShared> shared(new (std::nothrow) DriverShared);
  if (shared == nullptr) return nullptr;
  shared->memory.reset(new (std::nothrow) uint8_t[kBufferCount * buffer_bytes]);
  shared->done_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HWAVEIN device = nullptr;
  if (shared->memory == nullptr || shared->done_event == nullptr || wake == nullptr ||
      ::waveInOpen(&device, WAVE_MAPPER, &wave, reinterpret_cast<DWORD_PTR>(shared->done_event), 0,
                   CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    if (wake != nullptr) ::CloseHandle(wake);
    return nullptr;
  }
  std::unique_ptr<CaptureStream> stream(new (std::nothrow) WaveInCaptureStream(
      device, std::move(shared), wake, static_cast<std::size_t>(buffer_bytes),
      static_cast<std::size_t>(frame_bytes)));
  if (stream == nullptr) {
    // Without a stream nothing was queued; the device closes at once.
    ::waveInClose(device);
    ::CloseHandle(wake);
  }
  return stream;
}

}  // namespace quorvel
