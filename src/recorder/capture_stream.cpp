// The part of the capture seam every platform shares: the open and the stop
// that return in bounded time, and the capture thread that turns the
// platform's stream into blocks and hands each one over.

#include "recorder/capture_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace quorvel {
namespace {

constexpr uint32_t kBytesPerSample = 2;

std::atomic<CaptureStreamOpener> test_opener{nullptr};
std::atomic<std::chrono::milliseconds::rep> open_deadline_ms{kOpenDeadline.count()};

// A waiting host gives the device's own wait for its first period, which
// ends at the deadline, this long to come back before it gives up on it.
constexpr std::chrono::milliseconds kDeadlineGrace{250};

using Opening = BlockCapture::Opening;

// Opens, queues and starts the stream, then waits for its first period.
// Whatever fails before the end lets go of the stream on this thread.
Opening OpenAndStart(CaptureStreamOpener open_stream, StreamFormat format,
                     std::chrono::steady_clock::time_point deadline,
                     std::unique_ptr<CaptureStream>& stream) {
  // An exception must not end this thread (and with it the host): a
  // platform that ran out of memory has opened nothing.
  try {
    stream = open_stream(format);
  } catch (...) {
    stream.reset();
  }
  if (stream == nullptr) return Opening::kNoDevice;
  Opening result = Opening::kStarted;
  if (!stream->QueueBuffers()) {
    result = Opening::kQueueFailed;
  } else if (!stream->Start()) {
    result = Opening::kStartFailed;
  } else if (!stream->AwaitFirstPeriod(deadline)) {
    stream->Stop();
    result = Opening::kNoDevice;
  }
  if (result != Opening::kStarted) stream.reset();
  return result;
}

// Runs OpenAndStart on a thread of its own and waits for it until the
// deadline. One still stuck then is left behind: if it ever returns, its
// thread stops and closes the stream it got, and the library stays loaded
// for it.
std::unique_ptr<CaptureStream> StartWithin(CaptureStreamOpener open_stream, StreamFormat format,
                                           std::chrono::steady_clock::time_point deadline,
                                           Opening& why) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;
    bool abandoned = false;
    Opening result = Opening::kNoDevice;
    std::unique_ptr<CaptureStream> stream;
  };
  auto pending = std::make_shared<Pending>();
  std::thread opener;
  try {
    opener = std::thread([pending, open_stream, format, deadline] {
      std::unique_ptr<CaptureStream> stream;
      const Opening result = OpenAndStart(open_stream, format, deadline, stream);
      {
        const std::lock_guard<std::mutex> lock(pending->mutex);
        pending->done = true;
        pending->result = result;
        if (!pending->abandoned) pending->stream = std::move(stream);
      }
      pending->opened.notify_all();
      // Too late: nobody waits for this stream (no capture thread has it).
      if (stream != nullptr) stream->Stop();
    });
  } catch (const std::system_error&) {
    // No thread to spare: open here, without a deadline.
    std::unique_ptr<CaptureStream> stream;
    why = OpenAndStart(open_stream, format, deadline, stream);
    return stream;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (pending->opened.wait_until(lock, deadline + kDeadlineGrace, [&] { return pending->done; })) {
    lock.unlock();
    opener.join();
    why = pending->result;
    return std::move(pending->stream);
  }
  pending->abandoned = true;
  lock.unlock();
  KeepLibraryLoaded();
  opener.detach();
  why = Opening::kNoDevice;
  return nullptr;
}

}  // namespace

// Everything the capture thread uses. The thread shares it with the
// BlockCapture, so a thread that Stop has to leave behind still has it when
// (if ever) it returns from the device or from a completion.
class BlockCapture::Thread {
 public:
  Thread(std::unique_ptr<CaptureStream> stream, uint32_t block_bytes, unsigned frame_bytes,
         CompletionFunction complete, uintptr_t instance)
      : stream_(std::move(stream)),
        frame_bytes_(frame_bytes),
        complete_(complete),
        instance_(instance),
        staging_(stream_->ReadLimit()),
        block_(block_bytes) {}

  CaptureStream& stream() { return *stream_; }

  // The capture thread's whole life: capture until woken or until the
  // device fails, hand over what was read, then stop and let go of the
  // stream, which from Start on is this thread's.
  void Run() {
    const bool woken = CaptureUntilWoken();
    // What the device holds already belongs to the recording.
    if (woken) Fill(staging_.data(), stream_->ReadAvailable(staging_.data(), staging_.size()));
    if (filled_ > 0) Complete(CaptureMessage::kBufferFilled);
    if (!woken) Complete(CaptureMessage::kLost);
    std::unique_ptr<CaptureStream> done;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done = std::move(stream_);
    }
    done->Stop();
    done.reset();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      exited_ = true;
    }
    exited_cv_.notify_all();
  }

  // Makes the capture thread come back from the stream; nothing once the
  // thread has let go of it.
  void Wake() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stream_ != nullptr) stream_->Wake();
  }

  // True if the thread finished within the time given.
  bool WaitForExit(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return exited_cv_.wait_for(lock, time, [this] { return exited_; });
  }

  // See BlockCapture::HandOverAtProcessExit. This thread is gone, so its
  // fields are read as it left them.
  void HandOverAtProcessExit(CompletionFunction complete) {
    if (stream_ == nullptr || left_behind_) return;
    at_process_exit_ = complete;
    Fill(staging_.data(), stream_->ReadAvailableAtProcessExit(staging_.data(), staging_.size()));
    if (filled_ > 0) Complete(CaptureMessage::kBufferFilled);
  }

  // From here on no completion begins.
  void LeaveBehind() {
    const std::lock_guard<std::mutex> lock(mutex_);
    left_behind_ = true;
  }

 private:
  // Hands the block over (the part not filled made silence), and starts
  // the next one.
  void Complete(CaptureMessage message) {
    const uint32_t bytes = filled_;
    filled_ = 0;
    if (at_process_exit_ == nullptr) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (left_behind_) return;
    }
    if (message == CaptureMessage::kBufferFilled) {
      std::memset(block_.data() + bytes, 0, block_.size() - bytes);
    }
    (at_process_exit_ != nullptr ? at_process_exit_ : complete_)(message, instance_, block_.data(),
                                                                 bytes);
  }

  // Copies whole frames read into the block, completing it each time it is
  // full.
  void Fill(const uint8_t* data, std::size_t bytes) {
    bytes -= bytes % frame_bytes_;
    while (bytes > 0) {
      const std::size_t n = std::min<std::size_t>(block_.size() - filled_, bytes);
      std::memcpy(block_.data() + filled_, data, n);
      filled_ += static_cast<uint32_t>(n);
      data += n;
      bytes -= n;
      if (filled_ == block_.size()) Complete(CaptureMessage::kBufferFilled);
    }
  }

  // True when woken by Stop, false when the device failed.
  bool CaptureUntilWoken() {
    for (;;) {
      std::size_t got = 0;
      switch (stream_->Read(staging_.data(), staging_.size(), got)) {
        case CaptureStream::ReadResult::kData: Fill(staging_.data(), got); break;
        case CaptureStream::ReadResult::kWoken: return true;
        case CaptureStream::ReadResult::kFailed: return false;
      }
    }
  }

  std::unique_ptr<CaptureStream> stream_;  // the thread's from Start on
  const unsigned frame_bytes_;
  const CompletionFunction complete_;
  const uintptr_t instance_;
  // The stream reads into staging, which takes all it offers at once; the
  // blocks are made from it.
  std::vector<uint8_t> staging_;
  std::vector<uint8_t> block_;
  uint32_t filled_ = 0;
  std::mutex mutex_;  // the fields below, and stream_ against its release
  std::condition_variable exited_cv_;
  bool exited_ = false;
  bool left_behind_ = false;
  // Set only on the process-exit path, when no other thread is left.
  CompletionFunction at_process_exit_ = nullptr;
};

std::unique_ptr<BlockCapture> BlockCapture::Open(const StreamFormat& format, uint32_t block_bytes,
                                                 CompletionFunction complete, uintptr_t instance,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 Opening& why) {
  why = Opening::kNoDevice;
  const unsigned frame_bytes = kBytesPerSample * format.channels;
  // A block of no whole frames would never complete.
  if (complete == nullptr || frame_bytes == 0 || block_bytes == 0 ||
      block_bytes % frame_bytes != 0) {
    return nullptr;
  }
  const CaptureStreamOpener opener = test_opener.load();
  std::unique_ptr<CaptureStream> stream =
      StartWithin(opener != nullptr ? opener : OpenPlatformCaptureStream, format, deadline, why);
  if (stream == nullptr) return nullptr;
  return std::unique_ptr<BlockCapture>(new BlockCapture(
      std::make_shared<Thread>(std::move(stream), block_bytes, frame_bytes, complete, instance)));
}

BlockCapture::BlockCapture(std::shared_ptr<Thread> thread) : thread_(std::move(thread)) {}

// A capture that never got its thread still holds a started stream.
BlockCapture::~BlockCapture() {
  if (!started_) {
    thread_->stream().Stop();
    return;
  }
  Stop();
}

bool BlockCapture::Start() {
  if (started_) return false;
  KeepLibraryLoaded();
  try {
    worker_ = std::thread([thread = thread_] { thread->Run(); });
  } catch (...) {
    // No thread to be had (std::system_error) or no memory for its state
    // (std::bad_alloc): capture never ran.
    return false;
  }
  started_ = true;
  return true;
}

// Only the capture thread uses the stream once it runs. A thread stuck
// inside the device, or in a completion, is left behind, holding its own
// share of the capture state and nothing of the caller's.
BlockCapture::Stopped BlockCapture::Stop() {
  if (!worker_.joinable()) return Stopped::kStopped;
  thread_->Wake();
  if (thread_->WaitForExit(kStopDeadline)) {
    worker_.join();
    return Stopped::kStopped;
  }
  thread_->LeaveBehind();
  worker_.detach();
  return Stopped::kLeftBehind;
}

void BlockCapture::HandOverAtProcessExit(CompletionFunction complete) {
  if (worker_.joinable()) thread_->HandOverAtProcessExit(complete);
}

std::chrono::milliseconds CaptureOpenDeadline() {
  return std::chrono::milliseconds(open_deadline_ms.load());
}

void SetCaptureStreamOpenerForTesting(CaptureStreamOpener open,
                                      std::chrono::milliseconds deadline) {
  test_opener.store(open);
  open_deadline_ms.store(deadline.count());
}

}  // namespace quorvel
