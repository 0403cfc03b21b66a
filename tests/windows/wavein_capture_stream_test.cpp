// The waveIn capture stream through wine's waveIn, which records from wine's
// ALSA. with_capture_source.sh gives that a capture source: a private
// PulseAudio server whose default source reads a FIFO, the server being the
// default device of the ALSA configuration it exports. The test feeds the
// FIFO a ramp at real-time pace and checks what the stream hands out.

#include <gtest/gtest.h>
#include <windows.h>  // with the waveform-audio API

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "recorder/capture_stream.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using ReadResult = CaptureStream::ReadResult;

constexpr uint32_t kRate = 8000;
constexpr std::size_t kFrameBytes = 2;
constexpr double kBytesPerSecond = kRate * kFrameBytes;
// Each sample of the fed signal is the one before plus this, modulo 2^16,
// so a lost, repeated or misaligned frame breaks the sequence wherever it is.
constexpr uint16_t kStep = 37;
// A bound that a hang cannot meet, far above what any of these calls takes.
constexpr auto kPromptly = std::chrono::seconds(5);

uint16_t SampleAt(const std::vector<uint8_t>& bytes, std::size_t i) {
  return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

void ExpectRamp(const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(bytes.size() % kFrameBytes, 0u);
  ASSERT_GE(bytes.size(), 2 * kFrameBytes) << "no audio";
  for (std::size_t i = 1; i < bytes.size() / kFrameBytes; ++i) {
    ASSERT_EQ(static_cast<uint16_t>(SampleAt(bytes, i) - SampleAt(bytes, i - 1)), kStep)
        << "sample " << i << " of " << bytes.size() / kFrameBytes
        << " does not follow the one before";
  }
}

// Writes the ramp into the capture source's FIFO at real-time pace, in
// pieces of 20 ms, from a thread of its own, until destroyed.
class RampFeeder {
 public:
  explicit RampFeeder(const wchar_t* fifo)
      : file_(::CreateFileW(fifo, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (file_ != INVALID_HANDLE_VALUE) thread_ = std::thread([this] { Feed(); });
  }
  ~RampFeeder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  RampFeeder(const RampFeeder&) = delete;
  RampFeeder& operator=(const RampFeeder&) = delete;

  bool Running() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  void Feed() {
    constexpr std::size_t kPieceSamples = kRate / 50;
    const Clock::time_point begin = Clock::now();
    uint16_t sample = 11;
    for (uint64_t sent = 0; !stop_; sent += kPieceSamples) {
      uint8_t piece[kPieceSamples * kFrameBytes];
      for (std::size_t i = 0; i < kPieceSamples; ++i, sample += kStep) {
        piece[2 * i] = static_cast<uint8_t>(sample);
        piece[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
      }
      DWORD put = 0;
      if (!::WriteFile(file_, piece, sizeof piece, &put, nullptr) || put != sizeof piece) return;
      std::this_thread::sleep_until(
          begin + std::chrono::microseconds((sent + kPieceSamples) * 1'000'000 / kRate));
    }
  }

  HANDLE file_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WaveInFedSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const wchar_t* fifo = ::_wgetenv(L"QUORVEL_TEST_CAPTURE_FIFO");
    if (fifo == nullptr) {
      GTEST_SKIP() << "no capture source to feed: run this through with_capture_source.sh";
    }
    feeder_ = std::make_unique<RampFeeder>(fifo);
    ASSERT_TRUE(feeder_->Running()) << "cannot open the capture source's FIFO";
    stream_ = OpenPlatformCaptureStream({kRate, 1});
    if (stream_ == nullptr) {
      if (::waveInGetNumDevs() == 0) {
        GTEST_SKIP() << "wine's waveIn has no capture device: its ALSA cannot reach the source "
                        "(is ALSA's PulseAudio plugin installed for this architecture?)";
      }
      FAIL() << "wine has a capture device, yet the stream did not open";
    }
  }

  std::unique_ptr<RampFeeder> feeder_;
  std::unique_ptr<CaptureStream> stream_;
};

TEST_F(WaveInFedSourceTest, HandsOutTheFedSignalAsItIsRecorded) {
  uint8_t buffer[4000];
  ASSERT_TRUE(stream_->QueueBuffers());
  EXPECT_EQ(stream_->ReadAvailable(buffer, sizeof buffer), 0u) << "audio before Start";
  ASSERT_TRUE(stream_->Start());
  const Clock::time_point begin = Clock::now();

  // Sizes that cut the device's buffers anywhere, a single frame, and one
  // that is not whole frames; now and then what is done, without waiting.
  constexpr std::size_t kSizes[] = {1000, 2, 2600, 333, 1601, 4000};
  std::vector<uint8_t> captured;
  for (std::size_t i = 0; Clock::now() - begin < std::chrono::seconds(2); ++i) {
    const std::size_t max = kSizes[i % std::size(kSizes)];
    std::size_t got = 0;
    if (i % 7 == 6) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      got = stream_->ReadAvailable(buffer, max);
    } else {
      ASSERT_EQ(stream_->Read(buffer, max, got), ReadResult::kData);
      ASSERT_GE(got, kFrameBytes);
    }
    ASSERT_LE(got, max);
    ASSERT_EQ(got % kFrameBytes, 0u);
    captured.insert(captured.end(), buffer, buffer + got);
  }
  const std::chrono::duration<double> elapsed = Clock::now() - begin;
  stream_->Stop();

  ExpectRamp(captured);
  // Handed out as it is recorded, neither held back nor made up: about one
  // second of audio a second, within generous bounds.
  const double seconds = static_cast<double>(captured.size()) / kBytesPerSecond;
  EXPECT_GT(seconds, 0.5 * elapsed.count());
  EXPECT_LT(seconds, 1.5 * elapsed.count());
}

TEST_F(WaveInFedSourceTest, WakeEndsAWaitingReadAndOnlyThatOne) {
  ASSERT_TRUE(stream_->QueueBuffers());
  // Not started, so nothing can arrive: only Wake ends this Read.
  uint8_t buffer[1600];
  std::atomic<bool> woken{false};
  std::atomic<bool> returned{false};
  bool returned_after_wake = false;
  std::size_t got = 1;
  ReadResult result = ReadResult::kData;
  std::thread reader([&] {
    result = stream_->Read(buffer, sizeof buffer, got);
    returned_after_wake = woken;
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  woken = true;
  stream_->Wake();
  const Clock::time_point woke = Clock::now();
  while (!returned && Clock::now() - woke < kPromptly) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!returned) {
    // The reader is stuck in the stream for good; both stay as they are.
    reader.detach();
    static_cast<void>(stream_.release());
    FAIL() << "Read did not return after Wake";
  }
  reader.join();
  EXPECT_TRUE(returned_after_wake) << "Read returned before Wake";
  EXPECT_EQ(result, ReadResult::kWoken);
  EXPECT_EQ(got, 0u);

  // A Wake with no Read waiting ends the next one, even with audio there;
  // the Read after that has the audio.
  ASSERT_TRUE(stream_->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stream_->Wake();
  EXPECT_EQ(stream_->Read(buffer, sizeof buffer, got), ReadResult::kWoken);
  EXPECT_EQ(got, 0u);
  std::vector<uint8_t> captured;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(stream_->Read(buffer, sizeof buffer, got), ReadResult::kData);
    captured.insert(captured.end(), buffer, buffer + got);
  }
  ExpectRamp(captured);
}

TEST_F(WaveInFedSourceTest, StopReturnsPromptlyInEveryState) {
  uint8_t buffer[1600];
  std::size_t got = 0;
  ASSERT_TRUE(stream_->QueueBuffers());
  ASSERT_TRUE(stream_->Start());
  ASSERT_EQ(stream_->Read(buffer, sizeof buffer, got), ReadResult::kData);
  // With buffers queued and one being filled.
  Clock::time_point before = Clock::now();
  stream_->Stop();
  EXPECT_LT(Clock::now() - before, kPromptly);
  stream_->Stop();  // a second Stop does nothing
  EXPECT_EQ(stream_->Read(buffer, sizeof buffer, got), ReadResult::kFailed);
  EXPECT_EQ(stream_->ReadAvailable(buffer, sizeof buffer), 0u);
  stream_.reset();

  // Queued but never started, and destroyed without Stop.
  std::unique_ptr<CaptureStream> queued = OpenPlatformCaptureStream({kRate, 1});
  ASSERT_NE(queued, nullptr);
  ASSERT_TRUE(queued->QueueBuffers());
  before = Clock::now();
  queued.reset();
  EXPECT_LT(Clock::now() - before, kPromptly);

  // Capturing, destroyed without Stop; then a fresh stream still captures.
  std::unique_ptr<CaptureStream> capturing = OpenPlatformCaptureStream({kRate, 1});
  ASSERT_NE(capturing, nullptr);
  ASSERT_TRUE(capturing->QueueBuffers());
  ASSERT_TRUE(capturing->Start());
  ASSERT_EQ(capturing->Read(buffer, sizeof buffer, got), ReadResult::kData);
  before = Clock::now();
  capturing.reset();
  EXPECT_LT(Clock::now() - before, kPromptly);

  std::unique_ptr<CaptureStream> again = OpenPlatformCaptureStream({kRate, 1});
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->QueueBuffers());
  ASSERT_TRUE(again->Start());
  std::vector<uint8_t> captured;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(again->Read(buffer, sizeof buffer, got), ReadResult::kData);
    captured.insert(captured.end(), buffer, buffer + got);
  }
  again->Stop();
  ExpectRamp(captured);
}

TEST_F(WaveInFedSourceTest, RefusesFormatsItCannotDescribe) {
  // No channels, no rate, and a frame wider than the format's 16-bit block size.
  const StreamFormat kRefused[] = {{kRate, 0}, {0, 1}, {kRate, 40000}};
  for (const StreamFormat& format : kRefused) {
    EXPECT_EQ(OpenPlatformCaptureStream(format), nullptr)
        << format.samples_per_second << " Hz, " << format.channels << " channels";
  }
}

}  // namespace
}  // namespace quorvel
