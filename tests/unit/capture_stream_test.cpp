#include "recorder/capture_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "scripted_stream.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::StreamScript;

// Every completion, with the whole block it came with.
struct Completion {
  CaptureMessage message;
  uintptr_t instance;
  uint32_t bytes;
  std::vector<uint8_t> block;
};

constexpr uint32_t kBlockBytes = 10;  // 5 mono frames

struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Completion> completions;
  // While set, a completion waits for it to clear (a write that blocks).
  bool hold = false;
};
Received* received = nullptr;

void Record(CaptureMessage message, uintptr_t instance, const uint8_t* block, uint32_t bytes) {
  std::unique_lock<std::mutex> lock(received->mutex);
  received->completions.push_back({message, instance, bytes, {block, block + kBlockBytes}});
  received->changed.notify_all();
  received->changed.wait(lock, [] { return !received->hold; });
}

std::vector<uint8_t> Bytes(std::size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

constexpr StreamFormat kMono8000 = {.samples_per_second = 8000, .channels = 1};

class CaptureStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { received = &received_; }
  void TearDown() override {
    {
      const std::lock_guard<std::mutex> lock(received_.mutex);
      received_.hold = false;
      received_.changed.notify_all();
    }
    capture_.reset();
    script_.Release();
    script_.WaitUntilClosed();
    received = nullptr;
  }

  // Opens the scripted device in blocks of 10 bytes, queued and started.
  void OpenAndStart() {
    capture_ = OpenCapture(kMono8000, 7);
    ASSERT_NE(capture_, nullptr);
    ASSERT_EQ(why_, BlockCapture::Opening::kStarted);
    ASSERT_TRUE(capture_->Start());
  }

  std::unique_ptr<BlockCapture> OpenCapture(const StreamFormat& format, uintptr_t instance = 0) {
    return BlockCapture::Open(format, kBlockBytes, Record, instance,
                              std::chrono::steady_clock::now() + CaptureOpenDeadline(), why_);
  }

  // Waits (boundedly) for count completions.
  bool Arrived(std::size_t count) {
    std::unique_lock<std::mutex> lock(received_.mutex);
    return received_.changed.wait_for(lock, 10s,
                                      [&] { return received_.completions.size() >= count; });
  }

  std::vector<Completion> Completions() {
    const std::lock_guard<std::mutex> lock(received_.mutex);
    return received_.completions;
  }

  Received received_;
  StreamScript script_{64};
  std::unique_ptr<BlockCapture> capture_;
  BlockCapture::Opening why_ = BlockCapture::Opening::kStarted;
};

TEST_F(CaptureStreamTest, FillsTheBlockAcrossReadsAndCompletesWhatIsLeftAtStop) {
  // 6 + 7 bytes: the block fills with 5 whole frames, the next 2 bytes
  // start the next one, the odd last byte is no frame; at Stop, what the
  // device still holds joins them and the rest of the block is silence.
  script_.Feed(Bytes(6, 0));
  script_.Feed(Bytes(7, 6));
  script_.AvailableAtStop(Bytes(4, 100));
  OpenAndStart();
  ASSERT_TRUE(Arrived(1));
  EXPECT_EQ(capture_->Stop(), BlockCapture::Stopped::kStopped);
  EXPECT_TRUE(script_.stopped());
  EXPECT_TRUE(script_.WaitUntilClosed());

  const std::vector<Completion> got = Completions();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, CaptureMessage::kBufferFilled);
  EXPECT_EQ(got[0].instance, 7u);
  EXPECT_EQ(got[0].bytes, kBlockBytes);
  EXPECT_EQ(got[0].block, Bytes(10, 0));
  EXPECT_EQ(got[1].message, CaptureMessage::kBufferFilled);
  EXPECT_EQ(got[1].bytes, 6u);
  const std::vector<uint8_t> rest = {10, 11, 100, 101, 102, 103, 0, 0, 0, 0};
  EXPECT_EQ(got[1].block, rest);
}

TEST_F(CaptureStreamTest, ADeviceThatFailsEndsCaptureAndStopStillReturns) {
  script_.Feed(Bytes(4, 0));
  OpenAndStart();
  script_.Lose();
  // The capture thread has let go of the stream: Stop must not reach it.
  EXPECT_EQ(capture_->Stop(), BlockCapture::Stopped::kStopped);
  const std::vector<Completion> got = Completions();
  // The partly filled block is completed before the loss is reported.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, CaptureMessage::kBufferFilled);
  EXPECT_EQ(got[0].bytes, 4u);
  const std::vector<uint8_t> part = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(got[0].block, part);
  EXPECT_EQ(got[1].message, CaptureMessage::kLost);
}

TEST_F(CaptureStreamTest, AStuckDeviceIsLeftBehindWithinTheDeadline) {
  script_.Feed(Bytes(4, 0));
  script_.HangAtStop();
  OpenAndStart();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_->Stop(), BlockCapture::Stopped::kLeftBehind);
  // Liveness, not speed: a Stop that waited for the device would not return.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  capture_.reset();
  EXPECT_EQ(script_.closes(), 0) << "a stream still in use was destroyed";

  // The device comes back: the thread left behind completes nothing (not
  // the 4 bytes it holds) and lets go of its stream on its own.
  script_.Release();
  EXPECT_TRUE(script_.WaitUntilClosed());
  EXPECT_TRUE(Completions().empty());
}

TEST_F(CaptureStreamTest, ACompletionThatDoesNotComeBackIsLeftBehindToo) {
  // A completion that blocks (a write into a pipe nobody reads) holds the
  // capture thread; Stop still returns, and no completion begins after it.
  {
    const std::lock_guard<std::mutex> lock(received_.mutex);
    received_.hold = true;
  }
  script_.Feed(Bytes(10, 0));
  script_.AvailableAtStop(Bytes(4, 100));
  OpenAndStart();
  ASSERT_TRUE(Arrived(1));
  auto stopped = std::async(std::launch::async, [&] { return capture_->Stop(); });
  // Liveness, not speed: a Stop that waited for the completion would only
  // return once the test lets it go.
  const bool came_back = stopped.wait_for(20s) == std::future_status::ready;
  {
    const std::lock_guard<std::mutex> lock(received_.mutex);
    received_.hold = false;
    received_.changed.notify_all();
  }
  ASSERT_TRUE(came_back) << "Stop waited for the completion";
  EXPECT_EQ(stopped.get(), BlockCapture::Stopped::kLeftBehind);
  EXPECT_TRUE(script_.WaitUntilClosed());
  EXPECT_EQ(Completions().size(), 1u);
}

TEST_F(CaptureStreamTest, AnOpenThatHangsIsGivenUpAndItsLateStreamClosed) {
  script_.SetOpenDeadline(200ms);
  script_.HoldOpen();
  auto opened = std::async(std::launch::async, [&] { return OpenCapture(kMono8000); });
  // Liveness, not speed: an Open that waited for the platform would only
  // come back once the test lets the platform go.
  const bool came_back = opened.wait_for(20s) == std::future_status::ready;
  script_.ReleaseOpen();
  ASSERT_TRUE(came_back) << "Open waited for the platform";
  EXPECT_EQ(opened.get(), nullptr);
  // The stream the platform gives late is closed by the thread left behind.
  EXPECT_TRUE(script_.WaitUntilClosed());
  EXPECT_EQ(script_.opens(), 1);
  EXPECT_TRUE(script_.stopped());
  EXPECT_TRUE(Completions().empty());
}

TEST_F(CaptureStreamTest, RefusalsAreTheOpenQueueAndStartFailures) {
  using Opening = BlockCapture::Opening;
  // A block of no whole frames is refused before any device is opened.
  EXPECT_EQ(OpenCapture({.samples_per_second = 8000, .channels = 2}), nullptr);
  EXPECT_EQ(script_.opens(), 0);
  struct Case {
    const char* what;
    void (StreamScript::*failure)(bool);
    Opening why;
  };
  for (const Case& c : {
           Case{"no device", &StreamScript::FailOpen, Opening::kNoDevice},
           Case{"queue refused", &StreamScript::FailQueue, Opening::kQueueFailed},
           Case{"start refused", &StreamScript::FailStart, Opening::kStartFailed},
           Case{"started, never delivers", &StreamScript::SilentAtStart, Opening::kNoDevice},
       }) {
    SCOPED_TRACE(c.what);
    script_.SetOpenDeadline(300ms);
    (script_.*c.failure)(true);
    EXPECT_EQ(OpenCapture(kMono8000), nullptr);
    EXPECT_EQ(why_, c.why);
    // Whatever was opened is let go before Open returns.
    EXPECT_FALSE(script_.device_open());
    (script_.*c.failure)(false);
  }
  EXPECT_TRUE(Completions().empty());
}

TEST_F(CaptureStreamTest, TheFirstPeriodBelongsToTheRecording) {
  // A device that delivers only after a while is waited for, and what it
  // delivered first is the start of the first block.
  script_.SilentAtStart(true);
  auto opened = std::async(std::launch::async, [&] { return OpenCapture(kMono8000, 3); });
  std::this_thread::sleep_for(200ms);
  script_.Feed(Bytes(kBlockBytes, 40));
  capture_ = opened.get();
  ASSERT_NE(capture_, nullptr);
  ASSERT_TRUE(capture_->Start());
  ASSERT_TRUE(Arrived(1));
  EXPECT_EQ(Completions()[0].block, Bytes(kBlockBytes, 40));
}

}  // namespace
}  // namespace quorvel
