#pragma once

#include <cstdint>

namespace quorvel {

// A waveform-input style capture service: open a device with a format and a
// completion callback, prepare and queue buffer descriptors, start, receive
// one completion per filled buffer, stop, release, close. Every operation
// returns kCaptureOk (0) on success.
//
// Threads: the host's thread calls every operation. Completions (and the
// open, closed and lost messages) run one at a time on the service's own
// capture thread, never in a platform's callback context and never after
// Stop returns. From inside a completion the callback may queue the buffer it
// was given again with AddBuffer, and call nothing else of the service.
//
// The system's service (PlatformCaptureService) is the same on every
// platform; what differs is the capture stream under it (capture_stream.h).

inline constexpr int32_t kCaptureOk = 0;
inline constexpr int32_t kCaptureError = 1;
inline constexpr int32_t kCaptureInvalidHandle = 5;
inline constexpr int32_t kCaptureBadFormat = 32;
inline constexpr int32_t kCaptureStillQueued = 33;
inline constexpr int32_t kCaptureUnprepared = 34;
// From Stop: the device did not come back in time and was left behind. It
// delivers nothing more and touches no buffer of the caller's.
inline constexpr int32_t kCaptureDeviceHung = 35;

inline constexpr uint32_t kCaptureDefaultDevice = 0xFFFFFFFF;
inline constexpr uint32_t kCaptureCallbackFunction = 0x30000;

// Messages to the callback.
inline constexpr uint32_t kCaptureOpenedMessage = 0x3BE;
inline constexpr uint32_t kCaptureClosedMessage = 0x3BF;
inline constexpr uint32_t kCaptureBufferFilledMessage = 0x3C0;  // param1: the CaptureBuffer*
// This layer's own: capture ended because the device failed. A partly filled
// buffer has been completed first; nothing is delivered after it.
inline constexpr uint32_t kCaptureLostMessage = 0x3C1;

inline constexpr uint16_t kFormatPcm = 1;

struct CaptureFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
};

// Buffer flags.
inline constexpr uint32_t kBufferDone = 0x01;
inline constexpr uint32_t kBufferPrepared = 0x02;
inline constexpr uint32_t kBufferQueued = 0x10;

// Describes a caller-owned buffer. While queued, the service owns the
// fields from bytes_recorded on.
struct CaptureBuffer {
  uint8_t* data;
  uint32_t buffer_length;
  uint32_t bytes_recorded;
  uintptr_t user;
  uint32_t flags;
  uint32_t loops;
  CaptureBuffer* next;  // the service's queue link
  uintptr_t reserved;
};

// What a handle points at; each service derives its own device from it.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
};
using CaptureHandle = CaptureDevice*;
using CaptureCallback = void (*)(CaptureHandle device, uint32_t message, uintptr_t instance,
                                 uintptr_t param1, uintptr_t param2);

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  virtual int32_t Open(CaptureHandle* device, uint32_t device_id, const CaptureFormat& format,
                       CaptureCallback callback, uintptr_t instance, uint32_t flags) = 0;
  virtual int32_t PrepareBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) = 0;
  virtual int32_t AddBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) = 0;
  virtual int32_t Start(CaptureHandle device) = 0;
  // Ends capture. A partly filled buffer is completed with what it holds;
  // no completion runs after Stop returns. Returns within a bounded time
  // whatever the device does (kCaptureDeviceHung when it had to give up).
  virtual int32_t Stop(CaptureHandle device) = 0;
  virtual int32_t UnprepareBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) = 0;
  // Stops capture if needed and releases the device; buffers still queued
  // are let go.
  virtual int32_t Close(CaptureHandle device) = 0;
};

// The service over the platform's default capture source.
CaptureService& PlatformCaptureService();

// The service the recorder uses: the platform's unless a test has put
// another in its place.
CaptureService& ActiveCaptureService();

// For tests only: nullptr restores the system's service.
void SetCaptureServiceForTesting(CaptureService* service);

}  // namespace quorvel
