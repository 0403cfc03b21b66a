#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "recorder/capture_service.h"

namespace quorvel::testing {

// A capture service driven by the test: completions are delivered when the
// test says, on a thread that is not the caller's, and open, queue and start
// fail on demand.
class FakeCaptureService final : public CaptureService {
 public:
  FakeCaptureService() { SetCaptureServiceForTesting(this); }
  ~FakeCaptureService() override;
  FakeCaptureService(const FakeCaptureService&) = delete;
  FakeCaptureService& operator=(const FakeCaptureService&) = delete;

  bool fail_open = false;
  bool fail_queue = false;
  bool fail_start = false;
  // Stop gives up on the device, as a real one stuck in a call would make it.
  bool hang_at_stop = false;
  // Bytes a Stop completes the queued buffer with (0: no completion).
  uint32_t bytes_at_stop = 0;
  uint8_t fill_at_stop = 0;

  // Fills the queued buffer with byte, bytes long, and delivers its
  // completion. False if no buffer was queued.
  bool Complete(uint8_t byte, uint32_t bytes = 16000);
  void Send(uint32_t message);
  // The device fails: capture ends and nothing more is delivered.
  void Lose();
  // Delivers completions back to back on a thread of its own until Stop.
  void Stream();

  int opens() const { return opens_; }
  int closes() const { return closes_; }
  int queued() const { return queued_; }
  bool device_open() const { return device_ != nullptr; }

  int32_t Open(CaptureHandle* device, uint32_t device_id, const CaptureFormat& format,
               CaptureCallback callback, uintptr_t instance, uint32_t flags) override;
  int32_t PrepareBuffer(CaptureHandle, CaptureBuffer* buffer, uint32_t) override;
  int32_t AddBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override;
  int32_t Start(CaptureHandle device) override;
  int32_t Stop(CaptureHandle device) override;
  int32_t UnprepareBuffer(CaptureHandle, CaptureBuffer* buffer, uint32_t) override;
  int32_t Close(CaptureHandle device) override;

  CaptureFormat format{};

 private:
  class Device final : public CaptureDevice {};
  CaptureBuffer* TakeQueued();
  bool Fill(uint8_t byte, uint32_t bytes);

  std::mutex mutex_;
  CaptureBuffer* queued_buffer_ = nullptr;
  Device* device_ = nullptr;
  CaptureCallback callback_ = nullptr;
  uintptr_t instance_ = 0;
  std::atomic<int> opens_{0}, closes_{0}, queued_{0};
  std::atomic<bool> streaming_{false};
  std::thread stream_thread_;
};

}  // namespace quorvel::testing
