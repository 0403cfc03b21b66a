#include "recorder/stream_capture_service.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A capture stream that plays a script: chunks of data, then (after the
// last) waiting for Wake, failing, or hanging until the test lets it go.
class ScriptedStream final : public CaptureStream {
 public:
  enum class Then { kWaitForWake, kFail, kHangUntilReleased };

  struct Script {
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint8_t> available_at_stop;
    Then then = Then::kWaitForWake;
    bool queue_fails = false;
    bool start_fails = false;
  };

  // What the test keeps of a stream the service owns.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
    bool released = false;
    std::atomic<bool> stopped{false};
    std::atomic<bool> destroyed{false};
  };

  ScriptedStream(Script script, std::shared_ptr<Shared> shared)
      : script_(std::move(script)), shared_(std::move(shared)) {}
  ~ScriptedStream() override { shared_->destroyed = true; }

  std::size_t ReadLimit() const override { return 64; }
  bool QueueBuffers() override { return !script_.queue_fails; }
  bool Start() override { return !script_.start_fails; }

  ReadResult Read(uint8_t* out, std::size_t max_bytes, std::size_t& got) override {
    got = 0;
    if (next_ < script_.chunks.size()) {
      const std::vector<uint8_t>& chunk = script_.chunks[next_++];
      got = std::min(chunk.size(), max_bytes);
      if (got > 0) std::memcpy(out, chunk.data(), got);
      return ReadResult::kData;
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    switch (script_.then) {
      case Then::kFail: return ReadResult::kFailed;
      case Then::kWaitForWake:
        shared_->changed.wait(lock, [&] { return shared_->woken; });
        return ReadResult::kWoken;
      case Then::kHangUntilReleased:
        // A device call that ignores the wake-up.
        shared_->changed.wait(lock, [&] { return shared_->released; });
        return ReadResult::kWoken;
    }
    return ReadResult::kFailed;
  }

  std::size_t ReadAvailable(uint8_t* out, std::size_t max_bytes) override {
    const std::size_t n = std::min(script_.available_at_stop.size(), max_bytes);
    if (n > 0) std::memcpy(out, script_.available_at_stop.data(), n);
    script_.available_at_stop.clear();
    return n;
  }

  void Wake() override {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->woken = true;
    shared_->changed.notify_all();
  }

  void Stop() override { shared_->stopped = true; }

 private:
  Script script_;
  std::shared_ptr<Shared> shared_;
  std::size_t next_ = 0;
};

// The stream the next Open gets (the opener is a plain function).
ScriptedStream::Script next_script;
std::shared_ptr<ScriptedStream::Shared> next_shared;

std::unique_ptr<CaptureStream> OpenScripted(const StreamFormat&) {
  return std::make_unique<ScriptedStream>(next_script, next_shared);
}

// Every message the service sends, with each completed buffer's bytes.
struct Received {
  std::mutex mutex;
  std::vector<uint32_t> messages;
  std::vector<std::vector<uint8_t>> blocks;
};
Received* received = nullptr;
CaptureService* requeue_to = nullptr;

// Keeps each completed buffer's bytes and queues the buffer again from
// inside the completion, as the recorder does.
void Record(CaptureHandle device, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t) {
  const std::lock_guard<std::mutex> lock(received->mutex);
  received->messages.push_back(message);
  if (message == kCaptureBufferFilledMessage) {
    auto* b = reinterpret_cast<CaptureBuffer*>(param1);
    received->blocks.emplace_back(b->data, b->data + b->bytes_recorded);
    requeue_to->AddBuffer(device, b, sizeof *b);
  }
}

std::vector<uint8_t> Bytes(std::size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

constexpr CaptureFormat kMono16 = {.format_tag = kFormatPcm,
                                   .channels = 1,
                                   .samples_per_second = 8000,
                                   .bytes_per_second = 16000,
                                   .block_align = 2,
                                   .bits_per_sample = 16,
                                   .extra_size = 0};

class StreamCaptureServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received = &received_;
    next_shared = shared_;
    service_ = MakeStreamCaptureService(OpenScripted);
    requeue_to = service_.get();
  }
  void TearDown() override {
    received = nullptr;
    requeue_to = nullptr;
  }

  // Opens a device on script's stream with one 10-byte buffer (5 frames)
  // prepared.
  CaptureHandle OpenAndPrepare(const ScriptedStream::Script& script) {
    next_script = script;
    CaptureHandle device = nullptr;
    EXPECT_EQ(service_->Open(&device, kCaptureDefaultDevice, kMono16, Record, 0,
                             kCaptureCallbackFunction),
              kCaptureOk);
    buffer_ = {.data = storage_.data(),
               .buffer_length = static_cast<uint32_t>(storage_.size()),
               .bytes_recorded = 0,
               .user = 0,
               .flags = 0,
               .loops = 0,
               .next = nullptr,
               .reserved = 0};
    EXPECT_EQ(service_->PrepareBuffer(device, &buffer_, sizeof buffer_), kCaptureOk);
    return device;
  }

  // The same, with the buffer queued and capture started.
  CaptureHandle OpenAndStart(const ScriptedStream::Script& script) {
    CaptureHandle device = OpenAndPrepare(script);
    EXPECT_EQ(service_->AddBuffer(device, &buffer_, sizeof buffer_), kCaptureOk);
    EXPECT_EQ(service_->Start(device), kCaptureOk);
    return device;
  }

  // Waits (boundedly) for the message to have arrived.
  bool Arrived(uint32_t message) {
    for (int i = 0; i < 500; ++i) {
      {
        const std::lock_guard<std::mutex> lock(received_.mutex);
        for (uint32_t m : received_.messages) {
          if (m == message) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  Received received_;
  std::shared_ptr<ScriptedStream::Shared> shared_ = std::make_shared<ScriptedStream::Shared>();
  std::unique_ptr<CaptureService> service_;
  std::array<uint8_t, 10> storage_{};
  CaptureBuffer buffer_{};
};

TEST_F(StreamCaptureServiceTest, FillsTheBufferAcrossReadsAndCompletesWhatIsLeftAtStop) {
  // 6 + 7 bytes: the buffer fills with 5 whole frames, the next 2 bytes go
  // to it once it is queued again, the odd last byte is no frame; at Stop,
  // what the device still holds joins them.
  ScriptedStream::Script script;
  script.chunks = {Bytes(6, 0), Bytes(7, 6)};
  script.available_at_stop = Bytes(4, 100);
  CaptureHandle device = OpenAndStart(script);
  ASSERT_TRUE(Arrived(kCaptureBufferFilledMessage));
  EXPECT_EQ(service_->Stop(device), kCaptureOk);
  EXPECT_EQ(service_->Close(device), kCaptureOk);

  const std::lock_guard<std::mutex> lock(received_.mutex);
  ASSERT_EQ(received_.blocks.size(), 2u);
  EXPECT_EQ(received_.blocks[0], Bytes(10, 0));
  const std::vector<uint8_t> rest = {10, 11, 100, 101, 102, 103};
  EXPECT_EQ(received_.blocks[1], rest);
  EXPECT_TRUE(shared_->stopped);
  EXPECT_TRUE(shared_->destroyed);
}

TEST_F(StreamCaptureServiceTest, ADeviceThatFailsEndsCaptureAndStopStillReturns) {
  ScriptedStream::Script script;
  script.chunks = {Bytes(4, 0)};
  script.then = ScriptedStream::Then::kFail;
  CaptureHandle device = OpenAndStart(script);
  ASSERT_TRUE(Arrived(kCaptureLostMessage));
  // The capture thread has let go of the stream: Stop must not reach it.
  EXPECT_EQ(service_->Stop(device), kCaptureOk);
  EXPECT_EQ(service_->Close(device), kCaptureOk);
  const std::lock_guard<std::mutex> lock(received_.mutex);
  // The partly filled buffer is completed before the loss is reported.
  ASSERT_EQ(received_.blocks.size(), 1u);
  EXPECT_EQ(received_.blocks[0], Bytes(4, 0));
  ASSERT_GE(received_.messages.size(), 3u);
  EXPECT_EQ(received_.messages.end()[-2], kCaptureLostMessage);
  EXPECT_EQ(received_.messages.back(), kCaptureClosedMessage);
}

TEST_F(StreamCaptureServiceTest, AStuckDeviceIsLeftBehindWithinTheDeadline) {
  ScriptedStream::Script script;
  script.chunks = {Bytes(4, 0)};
  script.then = ScriptedStream::Then::kHangUntilReleased;
  CaptureHandle device = OpenAndStart(script);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(service_->Stop(device), kCaptureDeviceHung);
  // Liveness, not speed: a Stop that waited for the device would not return.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(service_->Close(device), kCaptureOk);
  std::size_t messages_at_stop = 0;
  {
    const std::lock_guard<std::mutex> lock(received_.mutex);
    messages_at_stop = received_.messages.size();
  }
  EXPECT_FALSE(shared_->destroyed) << "a stream still in use was destroyed";

  // The device comes back: the thread left behind delivers nothing more and
  // lets go of its stream on its own.
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->released = true;
    shared_->changed.notify_all();
  }
  for (int i = 0; i < 500 && !shared_->destroyed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shared_->destroyed);
  const std::lock_guard<std::mutex> lock(received_.mutex);
  EXPECT_EQ(received_.messages.size(), messages_at_stop);
}

// An open that the platform holds up (a frozen sound server) until the
// test lets it go.
struct HeldOpen {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
};
HeldOpen* held_open = nullptr;

std::unique_ptr<CaptureStream> OpenHeldUp(const StreamFormat& format) {
  {
    std::unique_lock<std::mutex> lock(held_open->mutex);
    held_open->changed.wait(lock, [] { return held_open->released; });
  }
  return OpenScripted(format);
}

TEST_F(StreamCaptureServiceTest, AnOpenThatHangsIsGivenUpAndItsLateStreamClosed) {
  HeldOpen held;
  held_open = &held;
  next_script = {};
  const std::unique_ptr<CaptureService> service =
      MakeStreamCaptureService(OpenHeldUp, std::chrono::milliseconds(200));
  CaptureHandle device = nullptr;
  auto opened = std::async(std::launch::async, [&] {
    return service->Open(&device, kCaptureDefaultDevice, kMono16, Record, 0,
                         kCaptureCallbackFunction);
  });
  // Liveness, not speed: an Open that waited for the platform would only
  // come back once the test lets the platform go.
  const bool came_back = opened.wait_for(20s) == std::future_status::ready;
  {
    const std::lock_guard<std::mutex> lock(held.mutex);
    held.released = true;
    held.changed.notify_all();
  }
  ASSERT_TRUE(came_back) << "Open waited for the platform";
  EXPECT_EQ(opened.get(), kCaptureError);
  EXPECT_EQ(device, nullptr);
  // The stream the platform gives late is closed by the thread left behind.
  for (int i = 0; i < 500 && !shared_->destroyed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shared_->stopped);
  EXPECT_TRUE(shared_->destroyed);
  {
    const std::lock_guard<std::mutex> lock(received_.mutex);
    EXPECT_TRUE(received_.messages.empty());
  }
  held_open = nullptr;
}

TEST_F(StreamCaptureServiceTest, StreamRefusalsAreTheQueueAndStartFailures) {
  ScriptedStream::Script refuses_queue;
  refuses_queue.queue_fails = true;
  CaptureHandle device = OpenAndPrepare(refuses_queue);
  EXPECT_NE(service_->AddBuffer(device, &buffer_, sizeof buffer_), kCaptureOk);
  EXPECT_EQ(service_->Close(device), kCaptureOk);
  EXPECT_TRUE(shared_->destroyed);

  shared_ = std::make_shared<ScriptedStream::Shared>();
  next_shared = shared_;
  ScriptedStream::Script refuses_start;
  refuses_start.start_fails = true;
  device = OpenAndPrepare(refuses_start);
  ASSERT_EQ(service_->AddBuffer(device, &buffer_, sizeof buffer_), kCaptureOk);
  EXPECT_NE(service_->Start(device), kCaptureOk);
  EXPECT_EQ(service_->Close(device), kCaptureOk);
  EXPECT_TRUE(shared_->destroyed);
}

}  // namespace
}  // namespace quorvel
