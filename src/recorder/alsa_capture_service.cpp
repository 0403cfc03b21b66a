#include "recorder/alsa_capture_service.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
// How long the capture thread waits before it looks at a device again that
// said ready without a period to read.
constexpr int kQuietWaitMilliseconds = 20;
// How long Stop waits for the capture thread to come back from the device.
constexpr std::chrono::milliseconds kStopDeadline{2000};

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
bool ConfigurePcm(snd_pcm_t* pcm, const CaptureFormat& format, snd_pcm_uframes_t& period,
                  snd_pcm_uframes_t& ring) {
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

// Keeps this library mapped for the rest of the process, from the first
// capture thread on: a thread that Stop has to leave behind inside a device
// call must never return into unmapped code. It has to be done before any
// unload begins; the dynamic loader ignores it from the library's own
// destructors.
void KeepLibraryLoaded() {
  static const bool kept = [] {
    static const char anchor = 0;
    Dl_info info{};
    // The handle is deliberately never closed.
    return ::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr &&
           ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)kept;
}

// Everything the capture thread uses. The thread shares it with the device,
// so a thread that Stop has to leave behind still has it when (if ever) it
// returns from the device.
class Capture {
 public:
  Capture(PcmHandle pcm, int wake_fd, snd_pcm_uframes_t period, snd_pcm_uframes_t ring,
          unsigned frame_bytes, CaptureHandle handle, CaptureCallback callback, uintptr_t instance)
      : pcm_(std::move(pcm)),
        wake_fd_(wake_fd),
        period_(period),
        ring_(ring),
        frame_bytes_(frame_bytes),
        handle_(handle),
        callback_(callback),
        instance_(instance),
        staging_(ring * frame_bytes) {}

  ~Capture() { ::close(wake_fd_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  snd_pcm_t* pcm() const { return pcm_.get(); }
  int wake_fd() const { return wake_fd_; }

  void Notify(uint32_t message, uintptr_t param = 0) {
    callback_(handle_, message, instance_, param, 0);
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

  // Lets go of every queued buffer.
  void DropQueue() {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    for (CaptureBuffer* b = head_; b != nullptr; b = b->next) b->flags &= ~kBufferQueued;
    head_ = tail_ = nullptr;
  }

  // The capture thread's whole life: capture until woken or until the
  // device fails, hand over what was read, then stop and close the PCM.
  void Run() {
    const QuietAlsa quiet;
    const bool woken = CaptureUntilWoken();
    // What the device holds already belongs to the recording.
    if (woken) ReadAvailable(/*at_stop=*/true);
    {
      const std::lock_guard<std::mutex> lock(deliver_mutex_);
      if (!left_behind_) {
        // A partly filled buffer is completed with what it holds.
        CaptureBuffer* b = Front();
        if (b != nullptr && b->bytes_recorded > 0) Complete();
        if (!woken) Notify(kCaptureLostMessage);
      }
    }
    snd_pcm_drop(pcm_.get());
    pcm_.reset();
    {
      const std::lock_guard<std::mutex> lock(exit_mutex_);
      exited_ = true;
    }
    exited_cv_.notify_all();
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

  // One read of what the device has, without blocking. All of it matters on
  // a sound server: a read that ends inside one of the server's fragments
  // keeps that fragment's shared memory held until the next read, and the
  // client library, tearing down a dead connection, waits for it while
  // holding the lock that next read needs. A device that reports its whole
  // ring available either has overrun or keeps no time of its own (ALSA's
  // null plugin); it is read a period at a time, and not at all at Stop,
  // where it cannot say what it holds. Returns the frames read, or -1 when
  // the stream cannot be recovered.
  snd_pcm_sframes_t ReadAvailable(bool at_stop = false) {
    snd_pcm_sframes_t n = snd_pcm_avail_update(pcm_.get());
    if (n >= 0) {
      if (n == 0 || (at_stop && static_cast<snd_pcm_uframes_t>(n) >= ring_)) return 0;
      const auto frames =
          static_cast<snd_pcm_uframes_t>(n) >= ring_ ? period_ : static_cast<snd_pcm_uframes_t>(n);
      n = snd_pcm_readi(pcm_.get(), staging_.data(), frames);
      if (n >= 0) {
        Deliver(staging_.data(), static_cast<std::size_t>(n) * frame_bytes_);
        return n;
      }
    }
    if (n == -EAGAIN) return 0;
    // Overrun or suspend: recover and restart, so capture goes on. A
    // resumed stream is running already; a re-prepared one needs a start.
    if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) return -1;
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm_.get()) < 0) {
      return -1;
    }
    return 0;
  }

  // True when woken by Stop, false when the device failed.
  bool CaptureUntilWoken() {
    const int count = snd_pcm_poll_descriptors_count(pcm_.get());
    if (count <= 0) return false;
    std::vector<pollfd> fds(1 + static_cast<std::size_t>(count));
    fds[0] = {wake_fd_, POLLIN, 0};
    if (snd_pcm_poll_descriptors(pcm_.get(), &fds[1], count) != count) return false;
    bool wait_first = false;
    for (;;) {
      // A device whose descriptors say ready while less than a period is
      // there (a sound server's before its first data, say) would otherwise
      // turn this loop round at once, for as long as it lasts.
      const bool pause = wait_first;
      const int ready = pause ? ::poll(fds.data(), 1, kQuietWaitMilliseconds)
                              : ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[0].revents & POLLIN) return true;
      wait_first = false;
      if (pause) continue;
      unsigned short revents = 0;
      if (snd_pcm_poll_descriptors_revents(pcm_.get(), &fds[1], count, &revents) < 0) return false;
      if (!(revents & (POLLIN | POLLERR))) {
        wait_first = true;
        continue;
      }
      const snd_pcm_sframes_t got = ReadAvailable();
      if (got < 0) return false;
      wait_first = static_cast<snd_pcm_uframes_t>(got) < period_;
    }
  }

  PcmHandle pcm_;
  const int wake_fd_;
  const snd_pcm_uframes_t period_;
  const snd_pcm_uframes_t ring_;
  const unsigned frame_bytes_;
  const CaptureHandle handle_;
  const CaptureCallback callback_;
  const uintptr_t instance_;
  std::vector<uint8_t> staging_;
  std::mutex queue_mutex_;
  CaptureBuffer* head_ = nullptr;
  CaptureBuffer* tail_ = nullptr;
  std::mutex deliver_mutex_;
  bool left_behind_ = false;
  std::mutex exit_mutex_;
  std::condition_variable exited_cv_;
  bool exited_ = false;
};

class AlsaDevice final : public CaptureDevice {
 public:
  AlsaDevice(PcmHandle pcm, int wake_fd, snd_pcm_uframes_t period, snd_pcm_uframes_t ring,
             unsigned frame_bytes, CaptureCallback callback, uintptr_t instance)
      : capture_(std::make_shared<Capture>(std::move(pcm), wake_fd, period, ring, frame_bytes, this,
                                           callback, instance)) {}

  Capture& capture() { return *capture_; }

  // Capture runs once: after Stop the PCM is closed and only Close is left.
  int32_t Start() {
    if (started_) return kCaptureError;
    snd_pcm_t* pcm = capture_->pcm();
    if (snd_pcm_prepare(pcm) < 0 || snd_pcm_start(pcm) < 0) return kCaptureError;
    uint64_t pending = 0;
    while (::read(capture_->wake_fd(), &pending, sizeof pending) > 0) {
    }
    KeepLibraryLoaded();
    try {
      thread_ = std::thread([capture = capture_] { capture->Run(); });
    } catch (const std::system_error&) {
      snd_pcm_drop(pcm);
      return kCaptureError;
    }
    started_ = true;
    return kCaptureOk;
  }

  // Only the capture thread uses the PCM once it runs. Stop waits for it a
  // bounded time: a thread stuck inside the device is left behind, holding
  // its own share of the capture state and nothing of the caller's.
  int32_t Stop() {
    if (!thread_.joinable()) return kCaptureOk;
    const uint64_t one = 1;
    while (::write(capture_->wake_fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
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
    snd_pcm_uframes_t ring = 0;
    if (!ConfigurePcm(pcm.get(), format, period, ring)) return kCaptureBadFormat;
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return kCaptureError;
    auto* opened = new AlsaDevice(std::move(pcm), wake_fd, period, ring, format.block_align,
                                  callback, instance);
    *device = opened;
    opened->capture().Notify(kCaptureOpenedMessage);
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
    return d->capture().Enqueue(buffer);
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
    if (d->capture().IsQueued(buffer)) return kCaptureStillQueued;
    buffer->flags &= ~kBufferPrepared;
    return kCaptureOk;
  }

  int32_t Close(CaptureHandle device) override {
    const QuietAlsa quiet;
    AlsaDevice* d = AsAlsa(device);
    if (d == nullptr) return kCaptureInvalidHandle;
    d->Stop();
    d->capture().DropQueue();
    d->capture().Notify(kCaptureClosedMessage);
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
