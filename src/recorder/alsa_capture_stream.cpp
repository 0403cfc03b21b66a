// The capture stream over ALSA's "default" PCM, which is the default capture
// source on plain ALSA, PulseAudio and PipeWire systems alike.

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <vector>

#include "recorder/alsa_loader.h"
#include "recorder/capture_stream.h"

namespace quorvel {
namespace {

constexpr const char* kPcmName = "default";
// ALSA's own ring holds a second, so writing a block to the file never
// overruns it; a tenth of a second per period keeps Stop prompt.
constexpr unsigned kRingMicroseconds = 1'000'000;
constexpr unsigned kPeriodMicroseconds = 100'000;
constexpr unsigned kMinRingDivisor = 2;  // at least half a second
// How long Read waits before it looks at a device again that said ready
// without a period to read.
constexpr int kQuietWaitMilliseconds = 20;
// How often a start looks whether the first period has come.
constexpr long long kLookMilliseconds = 10;

void DiscardMessage(const char*, int, const char*, int, const char*, va_list) {}

// ALSA reports failures on standard error; the library reports them as
// result codes and prints nothing. The handler is per thread, so a host's own
// use of ALSA keeps its messages.
class QuietAlsa {
 public:
  QuietAlsa() : previous_(alsa::snd_lib_error_set_local(DiscardMessage)) {}
  ~QuietAlsa() { alsa::snd_lib_error_set_local(previous_); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  snd_local_error_handler_t previous_;
};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { alsa::snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Interleaved S16_LE at exactly the format's rate (ALSA may convert to get
// there); false if the device ends up with anything else.
bool ConfigurePcm(snd_pcm_t* pcm, const StreamFormat& format, snd_pcm_uframes_t& period,
                  snd_pcm_uframes_t& ring) {
  std::vector<unsigned char> hw_space(alsa::snd_pcm_hw_params_sizeof());
  auto* const hw = reinterpret_cast<snd_pcm_hw_params_t*>(hw_space.data());
  unsigned rate = format.samples_per_second;
  unsigned ring_us = kRingMicroseconds;
  unsigned period_us = kPeriodMicroseconds;
  if (alsa::snd_pcm_hw_params_any(pcm, hw) < 0 ||
      alsa::snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
      alsa::snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      alsa::snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      alsa::snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
      alsa::snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 ||
      alsa::snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &ring_us, nullptr) < 0 ||
      alsa::snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) < 0 ||
      alsa::snd_pcm_hw_params(pcm, hw) < 0) {
    return false;
  }
  snd_pcm_format_t got_format{};
  unsigned got_rate = 0;
  if (alsa::snd_pcm_hw_params_get_format(hw, &got_format) < 0 ||
      alsa::snd_pcm_hw_params_get_rate(hw, &got_rate, nullptr) < 0 ||
      alsa::snd_pcm_hw_params_get_buffer_size(hw, &ring) < 0 ||
      alsa::snd_pcm_hw_params_get_period_size(hw, &period, nullptr) < 0) {
    return false;
  }
  if (got_format != SND_PCM_FORMAT_S16_LE || got_rate != format.samples_per_second ||
      ring < format.samples_per_second / kMinRingDivisor || period == 0) {
    return false;
  }
  std::vector<unsigned char> sw_space(alsa::snd_pcm_sw_params_sizeof());
  auto* const sw = reinterpret_cast<snd_pcm_sw_params_t*>(sw_space.data());
  return alsa::snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         alsa::snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 &&
         alsa::snd_pcm_sw_params(pcm, sw) >= 0;
}

class AlsaCaptureStream final : public CaptureStream {
 public:
  AlsaCaptureStream(PcmHandle pcm, int wake_fd, snd_pcm_uframes_t period, snd_pcm_uframes_t ring,
                    unsigned frame_bytes)
      : pcm_(std::move(pcm)),
        wake_fd_(wake_fd),
        period_(period),
        ring_(ring),
        frame_bytes_(frame_bytes) {}

  ~AlsaCaptureStream() override {
    const QuietAlsa quiet;
    pcm_.reset();
    ::close(wake_fd_);
  }

  std::size_t ReadLimit() const override { return ring_ * frame_bytes_; }

  bool QueueBuffers() override {
    const QuietAlsa quiet;
    return alsa::snd_pcm_prepare(pcm_.get()) >= 0;
  }

  bool Start() override {
    const QuietAlsa quiet;
    if (alsa::snd_pcm_start(pcm_.get()) < 0) return false;
    const int count = alsa::snd_pcm_poll_descriptors_count(pcm_.get());
    if (count <= 0) return false;
    fds_.resize(1 + static_cast<std::size_t>(count));
    fds_[0] = {wake_fd_, POLLIN, 0};
    return alsa::snd_pcm_poll_descriptors(pcm_.get(), &fds_[1], static_cast<unsigned>(count)) ==
           count;
  }

  // Looks at what the device holds until a period is there. Sleeping between
  // looks, rather than polling the PCM, also serves plugins whose
  // descriptors say ready before they hold anything.
  bool AwaitFirstPeriod(std::chrono::steady_clock::time_point deadline) override {
    const QuietAlsa quiet;
    for (;;) {
      const snd_pcm_sframes_t avail = alsa::snd_pcm_avail_update(pcm_.get());
      // An overrun already: the device delivers, and Read recovers it.
      if (avail == -EPIPE) return true;
      if (avail < 0) return false;
      if (static_cast<snd_pcm_uframes_t>(avail) >= period_) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), kLookMilliseconds)));
    }
  }

  // Polls the PCM's descriptors and the wake-up together, as a blocking
  // read could not: a sound server's client library can hold a blocking
  // read for ever when its server dies.
  ReadResult Read(uint8_t* out, std::size_t max_bytes, std::size_t& got) override {
    const QuietAlsa quiet;
    got = 0;
    const auto count = static_cast<unsigned>(fds_.size() - 1);
    for (;;) {
      // A device whose descriptors say ready while less than a period is
      // there (a sound server's before its first data, say) would otherwise
      // turn this loop round at once, for as long as it lasts.
      const bool pause = wait_first_;
      const int ready = pause ? ::poll(fds_.data(), 1, kQuietWaitMilliseconds)
                              : ::poll(fds_.data(), fds_.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return ReadResult::kFailed;
      }
      if (fds_[0].revents & POLLIN) return ReadResult::kWoken;
      wait_first_ = false;
      if (pause) continue;
      unsigned short revents = 0;
      if (alsa::snd_pcm_poll_descriptors_revents(pcm_.get(), &fds_[1], count, &revents) < 0) {
        return ReadResult::kFailed;
      }
      if (!(revents & (POLLIN | POLLERR))) {
        wait_first_ = true;
        continue;
      }
      const snd_pcm_sframes_t frames = ReadNow(out, max_bytes, /*at_stop=*/false);
      if (frames < 0) return ReadResult::kFailed;
      wait_first_ = static_cast<snd_pcm_uframes_t>(frames) < period_;
      if (frames > 0) {
        got = static_cast<std::size_t>(frames) * frame_bytes_;
        return ReadResult::kData;
      }
    }
  }

  std::size_t ReadAvailable(uint8_t* out, std::size_t max_bytes) override {
    const QuietAlsa quiet;
    const snd_pcm_sframes_t frames = ReadNow(out, max_bytes, /*at_stop=*/true);
    return frames > 0 ? static_cast<std::size_t>(frames) * frame_bytes_ : 0;
  }

  void Wake() override {
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void Stop() override {
    const QuietAlsa quiet;
    alsa::snd_pcm_drop(pcm_.get());
  }

 private:
  // One read of what the device has, without blocking. All of it matters on
  // a sound server: a read that ends inside one of the server's fragments
  // keeps that fragment's shared memory held until the next read, and the
  // client library, tearing down a dead connection, waits for it while
  // holding the lock that next read needs. A device that reports its whole
  // ring available either has overrun or keeps no time of its own (ALSA's
  // null plugin); it is read a period at a time, and not at all at Stop,
  // where it cannot say what it holds. Returns the frames read, or -1 when
  // the stream cannot be recovered.
  snd_pcm_sframes_t ReadNow(uint8_t* out, std::size_t max_bytes, bool at_stop) {
    snd_pcm_sframes_t n = alsa::snd_pcm_avail_update(pcm_.get());
    if (n >= 0) {
      const auto avail = static_cast<snd_pcm_uframes_t>(n);
      if (avail == 0 || (at_stop && avail >= ring_)) return 0;
      snd_pcm_uframes_t frames = avail >= ring_ ? period_ : avail;
      frames = std::min<snd_pcm_uframes_t>(frames, max_bytes / frame_bytes_);
      n = alsa::snd_pcm_readi(pcm_.get(), out, frames);
      if (n >= 0) return n;
    }
    if (n == -EAGAIN) return 0;
    // Overrun or suspend: recover and restart, so capture goes on. A
    // resumed stream is running already; a re-prepared one needs a start.
    if (alsa::snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) return -1;
    if (alsa::snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED &&
        alsa::snd_pcm_start(pcm_.get()) < 0) {
      return -1;
    }
    return 0;
  }

  PcmHandle pcm_;
  const int wake_fd_;
  const snd_pcm_uframes_t period_;
  const snd_pcm_uframes_t ring_;
  const unsigned frame_bytes_;
  std::vector<pollfd> fds_;  // the wake-up first, then the PCM's
  bool wait_first_ = false;
};

}  // namespace

std::unique_ptr<CaptureStream> OpenPlatformCaptureStream(const StreamFormat& format) {
  if (format.channels == 0 || format.samples_per_second == 0) return nullptr;
  const QuietAlsa quiet;
  snd_pcm_t* raw = nullptr;
  if (alsa::snd_pcm_open(&raw, kPcmName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
    return nullptr;
  PcmHandle pcm(raw);
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t ring = 0;
  if (!ConfigurePcm(pcm.get(), format, period, ring)) return nullptr;
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return nullptr;
  return std::make_unique<AlsaCaptureStream>(std::move(pcm), wake_fd, period, ring,
                                             2u * format.channels);
}

}  // namespace quorvel
