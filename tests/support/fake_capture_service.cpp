/*
 * Stands in for the capture device: one slot holds the buffer AddBuffer queued, and a completion
 * takes it out, fills it and calls the callback stored by Open. Fill does this on whichever thread
 * runs it: a short-lived one for Complete, or the long-lived one Stream starts. The mutex covers
 * the slot and the flag changes made with it, not the callback. Stop ends the streaming thread
 * before it delivers a last buffer, and Close runs Stop first.
 */
#include "fake_capture_service.h"

#include <cstring>

namespace quorvel::testing {

FakeCaptureService::~FakeCaptureService() {
  if (device_ != nullptr) Close(device_);
  SetCaptureServiceForTesting(nullptr);
}

// Empties the slot under the lock, so a buffer is completed once at most; null when nothing is
// queued.
CaptureBuffer* FakeCaptureService::TakeQueued() {
  const std::lock_guard<std::mutex> lock(mutex_);
  CaptureBuffer* b = queued_buffer_;
  queued_buffer_ = nullptr;
  if (b != nullptr) b->flags = (b->flags & ~kBufferQueued) | kBufferDone;
  return b;
}

bool FakeCaptureService::Fill(uint8_t byte, uint32_t bytes) {
  CaptureBuffer* b = TakeQueued();
  if (b == nullptr) return false;
  std::memset(b->data, byte, bytes);
  b->bytes_recorded = bytes;
  // The lock is already released here, so the callback may queue the next buffer through AddBuffer
  // without deadlock.
  callback_(device_, kCaptureBufferFilledMessage, instance_, reinterpret_cast<uintptr_t>(b), 0);
  return true;
}

bool FakeCaptureService::Complete(uint8_t byte, uint32_t bytes) {
  bool delivered = false;
  // The join means the callback has returned before Complete does, so the caller must not hold a
  // lock the callback needs.
  std::thread([&] { delivered = Fill(byte, bytes); }).join();
  return delivered;
}

void FakeCaptureService::Send(uint32_t message) {
  std::thread([&] { callback_(device_, message, instance_, 0, 0); }).join();
}

void FakeCaptureService::Lose() {
  TakeQueued();
  Send(kCaptureLostMessage);
}

void FakeCaptureService::Stream() {
  streaming_ = true;
  stream_thread_ = std::thread([this] {
    uint8_t byte = 1;
    while (streaming_) {
      // The value moves on only after a delivery, so successive buffers hold 1, 2, 3 and so on,
      // with 0 after 255.
      if (Fill(byte, 16000)) ++byte;
      std::this_thread::yield();
    }
  });
}

int32_t FakeCaptureService::Open(CaptureHandle* device, uint32_t, const CaptureFormat& f,
                                 CaptureCallback callback, uintptr_t instance, uint32_t) {
  // Failed opens count too, and their format is kept.
  ++opens_;
  format = f;
  if (fail_open) return kCaptureError;
  device_ = new Device;
  callback_ = callback;
  instance_ = instance;
  *device = device_;
  return kCaptureOk;
}

int32_t FakeCaptureService::PrepareBuffer(CaptureHandle, CaptureBuffer* buffer, uint32_t) {
  buffer->flags |= kBufferPrepared;
  return kCaptureOk;
}

int32_t FakeCaptureService::AddBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) {
  if (device != device_ || size != sizeof(CaptureBuffer)) return kCaptureInvalidHandle;
  if (fail_queue) return kCaptureError;
  const std::lock_guard<std::mutex> lock(mutex_);
  buffer->flags |= kBufferQueued;
  queued_buffer_ = buffer;
  ++queued_;
  return kCaptureOk;
}

int32_t FakeCaptureService::Start(CaptureHandle device) {
  if (device != device_) return kCaptureInvalidHandle;
  return fail_start ? kCaptureError : kCaptureOk;
}

int32_t FakeCaptureService::Stop(CaptureHandle device) {
  if (device != device_) return kCaptureInvalidHandle;
  if (stream_thread_.joinable()) {
    streaming_ = false;
    stream_thread_.join();
  }
  if (bytes_at_stop > 0) {
    const uint32_t bytes = bytes_at_stop;
    // Cleared before delivery, so the Stop inside Close does not deliver a second final buffer.
    bytes_at_stop = 0;
    Complete(fill_at_stop, bytes);
  }
  if (hang_at_stop) {
    TakeQueued();
    return kCaptureDeviceHung;
  }
  return kCaptureOk;
}

int32_t FakeCaptureService::UnprepareBuffer(CaptureHandle, CaptureBuffer* buffer, uint32_t) {
  buffer->flags &= ~kBufferPrepared;
  return kCaptureOk;
}

int32_t FakeCaptureService::Close(CaptureHandle device) {
  if (device != device_) return kCaptureInvalidHandle;
  Stop(device);
  // A buffer still queued is marked done without a callback.
  TakeQueued();
  delete device_;
  device_ = nullptr;
  ++closes_;
  return kCaptureOk;
}

}  // namespace quorvel::testing
