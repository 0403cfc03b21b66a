// The capture service every platform shares: buffer descriptors, their
// queue and flags, the capture thread and its completions, and a Stop that
// returns in bounded time, over the platform's capture stream.

#include "recorder/stream_capture_service.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/library_pin.h"

namespace quorvel {
namespace {

// How long Stop waits for the capture thread to come back from the device.
constexpr std::chrono::milliseconds kStopDeadline{2000};

bool IsSupportedFormat(const CaptureFormat& f) {
  return f.format_tag == kFormatPcm && f.bits_per_sample == 16 && f.channels >= 1 &&
         f.channels <= 2 && f.block_align == f.channels * 2 &&
         f.bytes_per_second == f.samples_per_second * f.block_align && f.samples_per_second > 0;
}

// Opens a stream on a thread of its own and waits for it at most deadline.
// An open still stuck then is left behind: if it ever returns, its thread
// closes the stream it got, and the library stays loaded for it.
std::unique_ptr<CaptureStream> OpenWithin(CaptureStreamOpener open_stream, StreamFormat format,
                                          std::chrono::milliseconds deadline) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;
    bool abandoned = false;
    std::unique_ptr<CaptureStream> stream;
  };
  auto pending = std::make_shared<Pending>();
  std::thread opener;
  try {
    opener = std::thread([pending, open_stream, format] {
      std::unique_ptr<CaptureStream> stream = open_stream(format);
      {
        const std::lock_guard<std::mutex> lock(pending->mutex);
        pending->done = true;
        if (!pending->abandoned) pending->stream = std::move(stream);
      }
      pending->opened.notify_all();
      // Too late: nobody waits for this stream (it never started).
      if (stream != nullptr) stream->Stop();
    });
  } catch (const std::system_error&) {
    return open_stream(format);  // no thread to spare: open without a deadline
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (pending->opened.wait_for(lock, deadline, [&] { return pending->done; })) {
    lock.unlock();
    opener.join();
    return std::move(pending->stream);
  }
  pending->abandoned = true;
  lock.unlock();
  KeepLibraryLoaded();
  opener.detach();
  return nullptr;
}

// Everything the capture thread uses. The thread shares it with the device,
// so a thread that Stop has to leave behind still has it when (if ever) it
// returns from the stream.
class Capture {
 public:
  Capture(std::unique_ptr<CaptureStream> stream, unsigned frame_bytes, CaptureHandle handle,
          CaptureCallback callback, uintptr_t instance)
      : stream_(std::move(stream)),
        frame_bytes_(frame_bytes),
        handle_(handle),
        callback_(callback),
        instance_(instance),
        staging_(stream_->ReadLimit()) {}

  CaptureStream& stream() { return *stream_; }

  void Notify(uint32_t message, uintptr_t param = 0) {
    callback_(handle_, message, instance_, param, 0);
  }

  int32_t Enqueue(CaptureBuffer* buffer) {
    if (!(buffer->flags & kBufferPrepared)) return kCaptureUnprepared;
    // A buffer that cannot hold one frame would never complete.
    if (buffer->buffer_length < frame_bytes_) return kCaptureError;
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    if (buffer->flags & kBufferQueued) return kCaptureStillQueued;
    // The platform's own buffers are handed over with the first of ours.
    if (!platform_queued_) {
      if (!stream_->QueueBuffers()) return kCaptureError;
      platform_queued_ = true;
    }
    buffer->flags = (buffer->flags & ~kBufferDone) | kBufferQueued;
    buffer->bytes_recorded = 0;  // filled from its start
    buffer->next = nullptr;
    (tail_ ? tail_->next : head_) = buffer;
    tail_ = buffer;
    return kCaptureOk;
  }

  bool IsQueued(const CaptureBuffer* buffer) {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    return (buffer->flags & kBufferQueued) != 0;
  }

  // Lets go of every queued buffer.
  void DropQueue() {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    for (CaptureBuffer* b = head_; b != nullptr; b = b->next) b->flags &= ~kBufferQueued;
    head_ = tail_ = nullptr;
  }

  // The capture thread's whole life: capture until woken or until the
  // device fails, hand over what was read, then stop and let go of the
  // stream, which from Start on is this thread's.
  void Run() {
    const bool woken = CaptureUntilWoken();
    // What the device holds already belongs to the recording.
    if (woken) Deliver(staging_.data(), stream_->ReadAvailable(staging_.data(), staging_.size()));
    {
      const std::lock_guard<std::mutex> lock(deliver_mutex_);
      if (!left_behind_) {
        // A partly filled buffer is completed with what it holds.
        CaptureBuffer* b = Front();
        if (b != nullptr && b->bytes_recorded > 0) Complete();
        if (!woken) Notify(kCaptureLostMessage);
      }
    }
    std::unique_ptr<CaptureStream> done;
    {
      const std::lock_guard<std::mutex> lock(wake_mutex_);
      done = std::move(stream_);
    }
    done->Stop();
    done.reset();
    {
      const std::lock_guard<std::mutex> lock(exit_mutex_);
      exited_ = true;
    }
    exited_cv_.notify_all();
  }

  // Makes the capture thread come back from the stream; nothing once the
  // thread has let go of it.
  void Wake() {
    const std::lock_guard<std::mutex> lock(wake_mutex_);
    if (stream_ != nullptr) stream_->Wake();
  }

  // True if the thread finished within the time given.
  bool WaitForExit(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(exit_mutex_);
    return exited_cv_.wait_for(lock, time, [this] { return exited_; });
  }

  // From here on the thread delivers nothing and touches no buffer of the
  // caller's; a delivery in progress is waited for.
  void LeaveBehind() {
    const std::lock_guard<std::mutex> lock(deliver_mutex_);
    left_behind_ = true;
  }

 private:
  CaptureBuffer* Front() {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    return head_;
  }

  CaptureBuffer* PopFront() {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    CaptureBuffer* b = head_;
    if (b != nullptr) {
      head_ = b->next;
      if (head_ == nullptr) tail_ = nullptr;
      b->flags = (b->flags & ~kBufferQueued) | kBufferDone;
    }
    return b;
  }

  void Complete() { Notify(kCaptureBufferFilledMessage, reinterpret_cast<uintptr_t>(PopFront())); }

  // Copies frames read into the queued buffers, completing each one filled.
  // With none queued the audio is dropped.
  void Deliver(const uint8_t* data, std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(deliver_mutex_);
    if (left_behind_) return;
    while (bytes >= frame_bytes_) {
      CaptureBuffer* b = Front();
      if (b == nullptr) return;
      const std::size_t room = (b->buffer_length - b->bytes_recorded) / frame_bytes_ * frame_bytes_;
      const std::size_t n = std::min(room, bytes / frame_bytes_ * frame_bytes_);
      std::memcpy(b->data + b->bytes_recorded, data, n);
      b->bytes_recorded += static_cast<uint32_t>(n);
      data += n;
      bytes -= n;
      if (b->buffer_length - b->bytes_recorded < frame_bytes_) Complete();
    }
  }

  // True when woken by Stop, false when the device failed.
  bool CaptureUntilWoken() {
    for (;;) {
      std::size_t got = 0;
      switch (stream_->Read(staging_.data(), staging_.size(), got)) {
        case CaptureStream::ReadResult::kData: Deliver(staging_.data(), got); break;
        case CaptureStream::ReadResult::kWoken: return true;
        case CaptureStream::ReadResult::kFailed: return false;
      }
    }
  }

  std::unique_ptr<CaptureStream> stream_;
  const unsigned frame_bytes_;
  const CaptureHandle handle_;
  const CaptureCallback callback_;
  const uintptr_t instance_;
  std::vector<uint8_t> staging_;
  std::mutex queue_mutex_;
  CaptureBuffer* head_ = nullptr;
  CaptureBuffer* tail_ = nullptr;
  bool platform_queued_ = false;
  std::mutex deliver_mutex_;
  bool left_behind_ = false;
  std::mutex wake_mutex_;  // stream_ against its release by the capture thread
  std::mutex exit_mutex_;
  std::condition_variable exited_cv_;
  bool exited_ = false;
};

class StreamDevice final : public CaptureDevice {
 public:
  StreamDevice(std::unique_ptr<CaptureStream> stream, unsigned frame_bytes,
               CaptureCallback callback, uintptr_t instance)
      : capture_(
            std::make_shared<Capture>(std::move(stream), frame_bytes, this, callback, instance)) {}

  Capture& capture() { return *capture_; }

  // Capture runs once: after Stop only Close is left.
  int32_t Start() {
    if (started_ || !capture_->stream().Start()) return kCaptureError;
    KeepLibraryLoaded();
    try {
      thread_ = std::thread([capture = capture_] { capture->Run(); });
    } catch (const std::system_error&) {
      capture_->stream().Stop();
      return kCaptureError;
    }
    started_ = true;
    return kCaptureOk;
  }

  // Only the capture thread uses the stream once it runs. Stop waits for it
  // a bounded time: a thread stuck inside the device is left behind, holding
  // its own share of the capture state and nothing of the caller's.
  int32_t Stop() {
    if (!thread_.joinable()) return kCaptureOk;
    capture_->Wake();
    if (capture_->WaitForExit(kStopDeadline)) {
      thread_.join();
      return kCaptureOk;
    }
    capture_->LeaveBehind();
    thread_.detach();
    return kCaptureDeviceHung;
  }

 private:
  std::shared_ptr<Capture> capture_;
  std::thread thread_;
  bool started_ = false;
};

StreamDevice* AsStream(CaptureHandle device) { return dynamic_cast<StreamDevice*>(device); }

class StreamCaptureService final : public CaptureService {
 public:
  StreamCaptureService(CaptureStreamOpener open_stream, std::chrono::milliseconds open_deadline)
      : open_stream_(open_stream), open_deadline_(open_deadline) {}

  int32_t Open(CaptureHandle* device, uint32_t device_id, const CaptureFormat& format,
               CaptureCallback callback, uintptr_t instance, uint32_t flags) override {
    if (device == nullptr || callback == nullptr || flags != kCaptureCallbackFunction ||
        device_id != kCaptureDefaultDevice) {
      return kCaptureError;
    }
    if (!IsSupportedFormat(format)) return kCaptureBadFormat;
    std::unique_ptr<CaptureStream> stream =
        OpenWithin(open_stream_,
                   {.samples_per_second = format.samples_per_second, .channels = format.channels},
                   open_deadline_);
    if (stream == nullptr) return kCaptureError;
    auto* opened = new StreamDevice(std::move(stream), format.block_align, callback, instance);
    *device = opened;
    opened->capture().Notify(kCaptureOpenedMessage);
    return kCaptureOk;
  }

  int32_t PrepareBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override {
    if (AsStream(device) == nullptr) return kCaptureInvalidHandle;
    if (buffer == nullptr || size < sizeof(CaptureBuffer) || buffer->data == nullptr) {
      return kCaptureError;
    }
    buffer->flags |= kBufferPrepared;
    return kCaptureOk;
  }

  int32_t AddBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override {
    StreamDevice* d = AsStream(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    if (buffer == nullptr || size < sizeof(CaptureBuffer)) return kCaptureError;
    return d->capture().Enqueue(buffer);
  }

  int32_t Start(CaptureHandle device) override {
    StreamDevice* d = AsStream(device);
    return d == nullptr ? kCaptureInvalidHandle : d->Start();
  }

  int32_t Stop(CaptureHandle device) override {
    StreamDevice* d = AsStream(device);
    return d == nullptr ? kCaptureInvalidHandle : d->Stop();
  }

  int32_t UnprepareBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override {
    StreamDevice* d = AsStream(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    if (buffer == nullptr || size < sizeof(CaptureBuffer)) return kCaptureError;
    if (d->capture().IsQueued(buffer)) return kCaptureStillQueued;
    buffer->flags &= ~kBufferPrepared;
    return kCaptureOk;
  }

  int32_t Close(CaptureHandle device) override {
    StreamDevice* d = AsStream(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    d->Stop();
    d->capture().DropQueue();
    d->capture().Notify(kCaptureClosedMessage);
    delete d;
    return kCaptureOk;
  }

 private:
  const CaptureStreamOpener open_stream_;
  const std::chrono::milliseconds open_deadline_;
};

}  // namespace

std::unique_ptr<CaptureService> MakeStreamCaptureService(CaptureStreamOpener open_stream,
                                                         std::chrono::milliseconds open_deadline) {
  return std::make_unique<StreamCaptureService>(open_stream, open_deadline);
}

CaptureService& PlatformCaptureService() {
  // Never destroyed: a recording still running at exit is stopped through it.
  static CaptureService* const service =
      MakeStreamCaptureService(OpenPlatformCaptureStream).release();
  return *service;
}

}  // namespace quorvel
