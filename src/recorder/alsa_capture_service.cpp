#include "recorder/alsa_capture_service.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "recorder/alsa_quiet.h"

namespace quorvel {
namespace {

constexpr const char* kPcmName = "default";
// ALSA's own ring holds a second, so writing a block to the file never
// overruns it; a tenth of a second per period keeps Stop prompt.
constexpr unsigned kRingMicroseconds = 1'000'000;
constexpr unsigned kPeriodMicroseconds = 100'000;
constexpr unsigned kMinRingDivisor = 2;  // at least half a second

// ALSA reports failures on standard error; the library reports them as
// result codes and prints nothing. The handler is per thread, so a host's own
// use of ALSA keeps its messages.
class QuietAlsa {
 public:
  QuietAlsa() : previous_(QuorvelAlsaSilenceThread()) {}
  ~QuietAlsa() { QuorvelAlsaRestoreThread(previous_); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  snd_local_error_handler_t previous_;
};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

bool IsSupportedFormat(const CaptureFormat& f) {
  return f.format_tag == kFormatPcm && f.bits_per_sample == 16 && f.channels >= 1 &&
         f.channels <= 2 && f.block_align == f.channels * 2 &&
         f.bytes_per_second == f.samples_per_second * f.block_align && f.samples_per_second > 0;
}

// Interleaved S16_LE at exactly the format's rate (ALSA may convert to get
// there); false if the device ends up with anything else.
bool ConfigurePcm(snd_pcm_t* pcm, const CaptureFormat& format, snd_pcm_uframes_t& period) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = format.samples_per_second;
  unsigned ring_us = kRingMicroseconds;
  unsigned period_us = kPeriodMicroseconds;
  if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 ||
      snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &ring_us, nullptr) < 0 ||
      snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) < 0 ||
      snd_pcm_hw_params(pcm, hw) < 0) {
    return false;
  }
  snd_pcm_format_t got_format{};
  unsigned got_rate = 0;
  snd_pcm_uframes_t ring = 0;
  if (snd_pcm_hw_params_get_format(hw, &got_format) < 0 ||
      snd_pcm_hw_params_get_rate(hw, &got_rate, nullptr) < 0 ||
      snd_pcm_hw_params_get_buffer_size(hw, &ring) < 0 ||
      snd_pcm_hw_params_get_period_size(hw, &period, nullptr) < 0) {
    return false;
  }
  if (got_format != SND_PCM_FORMAT_S16_LE || got_rate != format.samples_per_second ||
      ring < format.samples_per_second / kMinRingDivisor || period == 0) {
    return false;
  }
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  return snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
}

class AlsaDevice final : public CaptureDevice {
 public:
  AlsaDevice(PcmHandle pcm, int wake_fd, snd_pcm_uframes_t period, unsigned frame_bytes,
             CaptureCallback callback, uintptr_t instance)
      : pcm_(std::move(pcm)),
        wake_fd_(wake_fd),
        period_(period),
        frame_bytes_(frame_bytes),
        callback_(callback),
        instance_(instance),
        discard_(period * frame_bytes) {}

  // Close stops capture before it deletes the device.
  ~AlsaDevice() override { ::close(wake_fd_); }

  void Notify(uint32_t message, uintptr_t param = 0) {
    callback_(this, message, instance_, param, 0);
  }

  int32_t Enqueue(CaptureBuffer* buffer) {
    if (!(buffer->flags & kBufferPrepared)) return kCaptureUnprepared;
    // A buffer that cannot hold one frame would never complete.
    if (buffer->buffer_length < frame_bytes_) return kCaptureError;
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    if (buffer->flags & kBufferQueued) return kCaptureStillQueued;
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

  int32_t Start() {
    if (thread_.joinable()) return kCaptureError;
    if (snd_pcm_prepare(pcm_.get()) < 0 || snd_pcm_start(pcm_.get()) < 0) return kCaptureError;
    uint64_t pending = 0;
    while (::read(wake_fd_, &pending, sizeof pending) > 0) {
    }
    try {
      thread_ = std::thread([this] { CaptureLoop(); });
    } catch (const std::system_error&) {
      snd_pcm_drop(pcm_.get());
      return kCaptureError;
    }
    return kCaptureOk;
  }

  // The thread is joined before the PCM is dropped, so only one thread ever
  // uses the handle.
  int32_t Stop() {
    if (!thread_.joinable()) return kCaptureOk;
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    snd_pcm_drop(pcm_.get());
    return kCaptureOk;
  }

  // Lets go of every queued buffer.
  void DropQueue() {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    for (CaptureBuffer* b = head_; b != nullptr; b = b->next) b->flags &= ~kBufferQueued;
    head_ = tail_ = nullptr;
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

  // One read of at most a period, into the front buffer or, with none
  // queued, into a scratch area so the ring does not overrun. False when the
  // stream cannot be recovered.
  bool ReadOnce() {
    CaptureBuffer* b = Front();
    uint8_t* into = discard_.data();
    snd_pcm_uframes_t frames = period_;
    if (b != nullptr) {
      into = b->data + b->bytes_recorded;
      frames = std::min<snd_pcm_uframes_t>(period_,
                                           (b->buffer_length - b->bytes_recorded) / frame_bytes_);
    }
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), into, frames);
    if (n == -EAGAIN) return true;
    if (n < 0) {
      // Overrun or suspend: recover and restart, so capture goes on. A
      // resumed stream is running already; a re-prepared one needs a start.
      if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) return false;
      return snd_pcm_state(pcm_.get()) != SND_PCM_STATE_PREPARED || snd_pcm_start(pcm_.get()) >= 0;
    }
    if (b != nullptr) {
      b->bytes_recorded += static_cast<uint32_t>(n) * frame_bytes_;
      if (b->buffer_length - b->bytes_recorded < frame_bytes_) Complete();
    }
    return true;
  }

  void CaptureLoop() {
    const QuietAlsa quiet;
    const int count = snd_pcm_poll_descriptors_count(pcm_.get());
    std::vector<pollfd> fds(1 + static_cast<std::size_t>(std::max(count, 0)));
    fds[0] = {wake_fd_, POLLIN, 0};
    if (count <= 0 || snd_pcm_poll_descriptors(pcm_.get(), &fds[1], count) != count) return;
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents & POLLIN) break;
      unsigned short revents = 0;
      if (snd_pcm_poll_descriptors_revents(pcm_.get(), &fds[1], count, &revents) < 0) break;
      if (!(revents & (POLLIN | POLLERR))) continue;
      if (!ReadOnce()) break;
    }
    // A partly filled buffer is completed with what it holds.
    CaptureBuffer* b = Front();
    if (b != nullptr && b->bytes_recorded > 0) Complete();
  }

  PcmHandle pcm_;
  const int wake_fd_;
  const snd_pcm_uframes_t period_;
  const unsigned frame_bytes_;
  const CaptureCallback callback_;
  const uintptr_t instance_;
  std::vector<uint8_t> discard_;
  std::mutex queue_mutex_;
  CaptureBuffer* head_ = nullptr;
  CaptureBuffer* tail_ = nullptr;
  std::thread thread_;
};

AlsaDevice* AsAlsa(CaptureHandle device) { return dynamic_cast<AlsaDevice*>(device); }

class AlsaService final : public CaptureService {
 public:
  int32_t Open(CaptureHandle* device, uint32_t device_id, const CaptureFormat& format,
               CaptureCallback callback, uintptr_t instance, uint32_t flags) override {
    if (device == nullptr || callback == nullptr || flags != kCaptureCallbackFunction ||
        device_id != kCaptureDefaultDevice) {
      return kCaptureError;
    }
    if (!IsSupportedFormat(format)) return kCaptureBadFormat;
    const QuietAlsa quiet;
    snd_pcm_t* raw = nullptr;
    if (snd_pcm_open(&raw, kPcmName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
      return kCaptureError;
    }
    PcmHandle pcm(raw);
    snd_pcm_uframes_t period = 0;
    if (!ConfigurePcm(pcm.get(), format, period)) return kCaptureBadFormat;
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return kCaptureError;
    auto* opened =
        new AlsaDevice(std::move(pcm), wake_fd, period, format.block_align, callback, instance);
    *device = opened;
    opened->Notify(kCaptureOpenedMessage);
    return kCaptureOk;
  }

  int32_t PrepareBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override {
    if (AsAlsa(device) == nullptr) return kCaptureInvalidHandle;
    if (buffer == nullptr || size < sizeof(CaptureBuffer) || buffer->data == nullptr) {
      return kCaptureError;
    }
    buffer->flags |= kBufferPrepared;
    return kCaptureOk;
  }

  int32_t AddBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override {
    AlsaDevice* d = AsAlsa(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    if (buffer == nullptr || size < sizeof(CaptureBuffer)) return kCaptureError;
    return d->Enqueue(buffer);
  }

  int32_t Start(CaptureHandle device) override {
    const QuietAlsa quiet;
    AlsaDevice* d = AsAlsa(device);
    return d == nullptr ? kCaptureInvalidHandle : d->Start();
  }

  int32_t Stop(CaptureHandle device) override {
    const QuietAlsa quiet;
    AlsaDevice* d = AsAlsa(device);
    return d == nullptr ? kCaptureInvalidHandle : d->Stop();
  }

  int32_t UnprepareBuffer(CaptureHandle device, CaptureBuffer* buffer, uint32_t size) override {
    AlsaDevice* d = AsAlsa(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    if (buffer == nullptr || size < sizeof(CaptureBuffer)) return kCaptureError;
    if (d->IsQueued(buffer)) return kCaptureStillQueued;
    buffer->flags &= ~kBufferPrepared;
    return kCaptureOk;
  }

  int32_t Close(CaptureHandle device) override {
    const QuietAlsa quiet;
    AlsaDevice* d = AsAlsa(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    d->Stop();
    d->DropQueue();
    d->Notify(kCaptureClosedMessage);
    delete d;
    return kCaptureOk;
  }
};

}  // namespace

CaptureService& AlsaCaptureService() {
  // Never destroyed: a recording still running at exit is stopped through it.
  static AlsaService* const service = new AlsaService;
  return *service;
}

}  // namespace quorvel
