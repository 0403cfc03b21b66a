#include "alsa_fifo_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "recorder/recording_format.h"

namespace quorvel::testing {
namespace {

// A FIFO read returns what is there and the file plugin leaves the rest of
// its read as the null slave's silence, so the feeder writes (atomically)
// exactly what the recorder reads at once: one 100 ms period.
constexpr std::size_t kPiece = kRecordingBlockBytes / 10;

}  // namespace

AlsaFifoSource::AlsaFifoSource(const TempDir& dir)
    : fifo_(dir.Path("capture.fifo")), config_(dir.Path("asound.conf")) {
  if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  std::ofstream(config_) << "pcm.!default {\n"
                            "  type file\n"
                            "  slave.pcm { type null }\n"
                            "  file \"/dev/null\"\n"
                            "  infile \""
                         << fifo_ << "\"\n  format \"raw\"\n}\n";
}

AlsaFifoSource::~AlsaFifoSource() {
  if (feeder_.joinable()) Stop();
}

uint8_t AlsaFifoSource::SignalByte(std::size_t i) {
  // A ramp whose bytes repeat only after several seconds.
  const auto sample = static_cast<uint16_t>((i / 2) * 37 + 11);
  return static_cast<uint8_t>(i % 2 ? sample >> 8 : sample);
}

void AlsaFifoSource::Start() {
  ::setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
  std::signal(SIGPIPE, SIG_IGN);
  feeder_ = std::thread([this] {
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd < 0) return;
    auto begin = std::chrono::steady_clock::now();
    uint8_t piece[kPiece];
    for (std::size_t sent = 0; !stop_; sent += kPiece) {
      if (stalled_) {
        const auto stalled_at = std::chrono::steady_clock::now();
        while (stalled_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        begin += std::chrono::steady_clock::now() - stalled_at;  // then on at the same pace
      }
      for (std::size_t i = 0; i < kPiece; ++i) piece[i] = SignalByte(sent + i);
      if (::write(fd, piece, kPiece) != static_cast<ssize_t>(kPiece)) break;
      // In 64 bits: with a 32-bit size_t the product wraps once 4295 bytes
      // are sent, a quarter of a second in, and the pacing stops.
      std::this_thread::sleep_until(
          begin +
          std::chrono::microseconds(uint64_t{sent + kPiece} * 1'000'000 / kRecordingBlockBytes));
    }
    ::close(fd);
  });
}

void AlsaFifoSource::Stop() {
  stop_ = true;
  // Lets a feeder still waiting for a reader open the FIFO and finish.
  const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
  feeder_.join();
  if (fd >= 0) ::close(fd);
}

void ExpectRecordingOfFedSignal(const std::string& path, int32_t blocks) {
  ASSERT_GE(blocks, 1);
  const Bytes file = ReadFile(path);
  const auto size = kRecordingBlockBytes * static_cast<uint32_t>(blocks);
  ASSERT_EQ(file.size(), 44u + size);
  EXPECT_EQ(Le32At(file, 4), 36 + size);
  EXPECT_EQ(Le32At(file, 40), size);
  EXPECT_EQ(Le32At(file, 24), kRecordingFormat.sample_rate);
  std::size_t same = 0;
  while (44 + same < file.size() && file[44 + same] == AlsaFifoSource::SignalByte(same)) ++same;
  EXPECT_GE(same, size - kRecordingBlockBytes) << "the audio is not the fed signal";
  for (std::size_t i = 44 + same; i < file.size(); ++i) ASSERT_EQ(file[i], 0) << "byte " << i;
}

}  // namespace quorvel::testing
