#include "scripted_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

namespace quorvel::testing {

struct StreamScript::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t read_limit = 0;
  bool fail_open = false, throw_open = false, fail_queue = false, fail_start = false;
  bool hold_open = false, hang_at_stop = false, released = false, silent_at_start = false;
  std::vector<uint8_t> available_at_stop;
  std::deque<std::vector<uint8_t>> chunks;
  bool fail = false;
  bool streaming = false;
  uint8_t stream_byte = 1;
  bool woken = false;
  bool idle = false;       // Read waits with nothing to hand out
  bool capturing = false;  // started and not yet stopped
  bool stopped = false;
  StreamFormat format{};
  int opens = 0, returned = 0;  // open calls begun, and come back
  int granted = 0, closes = 0;  // streams made, and destroyed
};

namespace {

std::shared_ptr<StreamScript::State> current;  // the script Open plays
std::mutex current_mutex;

class ScriptedStream final : public CaptureStream {
 public:
  explicit ScriptedStream(std::shared_ptr<StreamScript::State> state) : s_(std::move(state)) {}
  ~ScriptedStream() override {
    const std::lock_guard<std::mutex> lock(s_->mutex);
    ++s_->closes;
    s_->capturing = false;
    s_->changed.notify_all();
  }

  std::size_t ReadLimit() const override { return s_->read_limit; }
  bool QueueBuffers() override {
    const std::lock_guard<std::mutex> lock(s_->mutex);
    return !s_->fail_queue;
  }
  bool Start() override {
    const std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->fail_start) return false;
    s_->capturing = true;
    return true;
  }

  bool AwaitFirstPeriod(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock<std::mutex> lock(s_->mutex);
    return s_->changed.wait_until(lock, deadline, [&] {
      return !s_->silent_at_start || !s_->chunks.empty() || s_->streaming;
    });
  }

  ReadResult Read(uint8_t* out, std::size_t max_bytes, std::size_t& got) override {
    got = 0;
    std::unique_lock<std::mutex> lock(s_->mutex);
    for (;;) {
      if (!s_->chunks.empty()) {
        std::vector<uint8_t>& chunk = s_->chunks.front();
        got = std::min(chunk.size(), max_bytes);
        std::memcpy(out, chunk.data(), got);
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        if (chunk.empty()) s_->chunks.pop_front();
        s_->idle = false;
        return ReadResult::kData;
      }
      if (s_->streaming && !s_->woken) {
        got = max_bytes;
        std::memset(out, s_->stream_byte++, got);
        return ReadResult::kData;
      }
      if (s_->fail) return ReadResult::kFailed;
      if (s_->woken && (!s_->hang_at_stop || s_->released)) return ReadResult::kWoken;
      s_->idle = true;
      s_->changed.notify_all();
      s_->changed.wait(lock);
    }
  }

  std::size_t ReadAvailable(uint8_t* out, std::size_t max_bytes) override {
    const std::lock_guard<std::mutex> lock(s_->mutex);
    const std::size_t n = std::min(s_->available_at_stop.size(), max_bytes);
    if (n > 0) std::memcpy(out, s_->available_at_stop.data(), n);
    s_->available_at_stop.clear();
    return n;
  }

  void Wake() override {
    const std::lock_guard<std::mutex> lock(s_->mutex);
    s_->woken = true;
    s_->changed.notify_all();
  }

  void Stop() override {
    const std::lock_guard<std::mutex> lock(s_->mutex);
    s_->stopped = true;
    s_->capturing = false;
    s_->changed.notify_all();
  }

 private:
  std::shared_ptr<StreamScript::State> s_;
};

std::unique_ptr<CaptureStream> OpenScripted(const StreamFormat& format) {
  std::shared_ptr<StreamScript::State> s;
  {
    const std::lock_guard<std::mutex> lock(current_mutex);
    s = current;
  }
  if (s == nullptr) return nullptr;
  std::unique_lock<std::mutex> lock(s->mutex);
  ++s->opens;
  s->format = format;
  s->changed.wait(lock, [&] { return !s->hold_open; });
  ++s->returned;
  s->changed.notify_all();
  if (s->fail_open) return nullptr;
  if (s->throw_open) throw std::bad_alloc();
  // Each stream starts afresh; chunks already fed are its first.
  s->fail = s->streaming = s->woken = s->idle = s->stopped = s->capturing = false;
  ++s->granted;
  return std::make_unique<ScriptedStream>(s);
}

}  // namespace

StreamScript::StreamScript(std::size_t read_limit) : state_(std::make_shared<State>()) {
  state_->read_limit = read_limit;
  {
    const std::lock_guard<std::mutex> lock(current_mutex);
    current = state_;
  }
  SetCaptureStreamOpenerForTesting(OpenScripted);
}

StreamScript::~StreamScript() {
  SetCaptureStreamOpenerForTesting(nullptr);
  {
    const std::lock_guard<std::mutex> lock(current_mutex);
    current = nullptr;
  }
  // Whatever still waits on this script (a stream left behind) lets go.
  ReleaseOpen();
  Release();
}

void StreamScript::Set(bool State::*flag, bool on) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  (*state_).*flag = on;
}
template <typename T>
T StreamScript::Get(T State::*field) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return (*state_).*field;
}

void StreamScript::FailOpen(bool fail) { Set(&State::fail_open, fail); }
void StreamScript::SilentAtStart(bool silent) { Set(&State::silent_at_start, silent); }
void StreamScript::ThrowAtOpen(bool fail) { Set(&State::throw_open, fail); }
void StreamScript::FailQueue(bool fail) { Set(&State::fail_queue, fail); }
void StreamScript::FailStart(bool fail) { Set(&State::fail_start, fail); }
void StreamScript::SetOpenDeadline(std::chrono::milliseconds deadline) {
  SetCaptureStreamOpenerForTesting(OpenScripted, deadline);
}
void StreamScript::HoldOpen() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hold_open = true;
}
void StreamScript::ReleaseOpen() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hold_open = false;
  state_->changed.notify_all();
}
void StreamScript::AvailableAtStop(std::vector<uint8_t> bytes) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->available_at_stop = std::move(bytes);
}
void StreamScript::HangAtStop() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hang_at_stop = true;
  state_->released = false;
}
void StreamScript::Release() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

void StreamScript::Feed(std::vector<uint8_t> chunk) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->chunks.push_back(std::move(chunk));
  state_->changed.notify_all();
}

bool StreamScript::Complete(uint8_t byte) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->capturing) return false;
  state_->chunks.emplace_back(kRecordingBlockBytes, byte);
  state_->changed.notify_all();
  state_->changed.wait(
      lock, [&] { return (state_->chunks.empty() && state_->idle) || !state_->capturing; });
  return true;
}

void StreamScript::Lose() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->fail = true;
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->granted == state_->closes; });
}

void StreamScript::Stream() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->streaming = true;
  state_->changed.notify_all();
}

StreamFormat StreamScript::format() const { return Get(&State::format); }
int StreamScript::opens() const { return Get(&State::opens); }
bool StreamScript::device_open() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->granted > state_->closes;
}
int StreamScript::closes() const { return Get(&State::closes); }
bool StreamScript::stopped() const { return Get(&State::stopped); }
bool StreamScript::WaitUntilClosed() const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
    return state_->granted == state_->closes && state_->opens == state_->returned;
  });
}

}  // namespace quorvel::testing
