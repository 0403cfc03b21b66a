#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "wav_fixture.h"

namespace quorvel::testing {

// A capture source for ALSA without sound hardware: a private configuration
// whose "default" PCM is the file plugin over a null slave, reading raw
// 8000 Hz mono S16_LE from a FIFO that a thread feeds at real-time pace.
class AlsaFifoSource {
 public:
  explicit AlsaFifoSource(const TempDir& dir);
  ~AlsaFifoSource();
  AlsaFifoSource(const AlsaFifoSource&) = delete;
  AlsaFifoSource& operator=(const AlsaFifoSource&) = delete;

  // Points this process's ALSA at the configuration and starts the feeder,
  // which waits for ALSA to open the FIFO. Call in a fresh process, before
  // anything in it uses ALSA.
  void Start();
  void Stop();
  // The feeder stops writing but keeps the FIFO open, so the file plugin's
  // next read blocks inside ALSA, as a device stuck in a call would; Resume
  // lets it go on.
  void Stall() { stalled_ = true; }
  void Resume() { stalled_ = false; }

  // Byte i of the signal fed.
  static uint8_t SignalByte(std::size_t i);

  const std::string& config() const { return config_; }

 private:
  std::string fifo_;
  std::string config_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
};

// Expects the recording at path to hold blocks whole one-second blocks under a
// header true for them, the fed signal from its start, and at most one final
// block that ends in silence.
void ExpectRecordingOfFedSignal(const std::string& path, int32_t blocks);

}  // namespace quorvel::testing
