#include "recorder/sound_recorder.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <new>

#include "recorder/capture_stream.h"
#include "recorder/recording_file.h"
#include "recorder/recording_format.h"

namespace quorvel {
namespace {

// One recording for the whole module. The host's thread (Start, Stop) and
// the capture thread (CaptureCallback) share it: the callback's fields are
// guarded by state_mutex; Start and Stop are serialised by control_mutex,
// which the callback never takes, so Stop can wait for the capture thread.
// Neither is held while a start waits for its file or its device.
struct RecorderState {
  // The file is the recording's own: a write that Stop gives up keeps it.
  std::unique_ptr<RecordingFile> file;
  std::unique_ptr<BlockCapture> device;
  int32_t block_count = 0;
  // Each recording's number, the capture's instance value: a capture thread
  // that an earlier Stop left behind is told apart by it.
  uintptr_t recording_id = 0;
  bool recording = false;     // Start returned success
  bool starting = false;      // a Start waits for its file or device, holding no lock
  bool write_failed = false;  // nothing more is appended once set
  bool capture_lost = false;  // the device ended capture before Stop
  bool writing = false;       // the callback is writing a block, outside the lock
};

constinit RecorderState state;
// Not constinit: MinGW's std::mutex has no constant constructor. Both are
// made when the library loads, before any call can reach them.
std::mutex state_mutex;
std::mutex control_mutex;

// Appends each filled block to the file. The write runs outside the lock,
// so that Stop need not wait for a write that does not come back (a pipe
// nobody reads): Stop gives it up and leaves it the file.
void CaptureCallback(CaptureMessage message, uintptr_t recording, const uint8_t* block, uint32_t) {
  RecordingFile* file = nullptr;
  uint32_t blocks = 0;
  {
    const std::lock_guard<std::mutex> lock(state_mutex);
    if (recording != state.recording_id || !state.recording) return;
    if (message == CaptureMessage::kLost) state.capture_lost = true;
    // Past the cap the header's 32-bit sizes could no longer tell the truth.
    if (message != CaptureMessage::kBufferFilled || state.write_failed ||
        state.block_count >= kMaxRecordingBlocks) {
      return;
    }
    file = state.file.get();
    blocks = static_cast<uint32_t>(state.block_count);
    state.writing = true;
  }
  const bool appended = file->AppendBlock(block, blocks);
  {
    const std::lock_guard<std::mutex> lock(state_mutex);
    if (state.file.get() == file) {
      state.writing = false;
      if (appended) {
        ++state.block_count;
      } else {
        state.write_failed = true;
      }
      return;
    }
  }
  // Stop gave this write up: the file ends with the blocks Stop counted.
  file->CutBackAndFinish(blocks);
  delete file;
}

StartStatus DeviceFailure(BlockCapture::Opening why) {
  switch (why) {
    case BlockCapture::Opening::kQueueFailed: return StartStatus::kQueueFailed;
    case BlockCapture::Opening::kStartFailed: return StartStatus::kStartFailed;
    case BlockCapture::Opening::kNoDevice:
    case BlockCapture::Opening::kStarted: break;
  }
  return StartStatus::kDeviceOpenFailed;
}

// The file is opened first (a FIFO gets its reader), then the device, so
// that the audio begins as the recording does; the file is cut or made only
// once the device delivers, and capture runs last. Both waits end at one
// deadline, and a start that fails leaves no device open and no file
// created or changed. Runs with no lock held until it has everything.
StartStatus StartCapture(NativePath file_name, uintptr_t recording) {
  const auto deadline = std::chrono::steady_clock::now() + CaptureOpenDeadline();
  std::unique_ptr<RecordingFile> file(new (std::nothrow) RecordingFile);
  if (file == nullptr) return StartStatus::kBadPath;
  switch (file->Open(file_name, deadline)) {
    case RecordingFile::Opened::kOpened: break;
    case RecordingFile::Opened::kInUse: return StartStatus::kFileInUse;
    case RecordingFile::Opened::kFailed: return StartStatus::kBadPath;
  }
  BlockCapture::Opening why = BlockCapture::Opening::kNoDevice;
  std::unique_ptr<BlockCapture> device = BlockCapture::Open(
      {.samples_per_second = kRecordingFormat.sample_rate, .channels = kRecordingFormat.channels},
      kRecordingBlockBytes, CaptureCallback, recording, deadline, why);
  if (device == nullptr) {
    file->Discard();
    return DeviceFailure(why);
  }
  const std::lock_guard<std::mutex> control(control_mutex);
  RecordingFile::Began began = RecordingFile::Began::kFailed;
  bool started = false;
  {
    // A completion waits here until the file is ready for it.
    const std::lock_guard<std::mutex> lock(state_mutex);
    state.file = std::move(file);
    state.block_count = 0;
    state.write_failed = false;
    state.capture_lost = false;
    started = device->Start();
    // A complete header for 0 blocks: the file is a true WAV from here on.
    if (started) began = state.file->Begin();
    state.recording = began == RecordingFile::Began::kBegun;
  }
  if (state.recording) {
    state.device = std::move(device);
    return StartStatus::kRecording;
  }
  device.reset();
  state.file->Discard();
  state.file.reset();
  if (!started) return StartStatus::kStartFailed;
  return began == RecordingFile::Began::kNameTaken ? StartStatus::kFileInUse
                                                   : StartStatus::kBadPath;
}

// Stop's work: the device first, so that no completion begins any more,
// then the header for the blocks written whole, then the file, made
// durable.
StopResult FinishRecording() {
  const BlockCapture::Stopped stopped = state.device->Stop();
  state.device.reset();
  const std::lock_guard<std::mutex> lock(state_mutex);
  const auto blocks = static_cast<uint32_t>(state.block_count);
  state.recording = false;
  using Status = StopResult::Status;
  if (state.writing) {
    // A write still blocked after Stop's deadline is given up. The header
    // already counts the blocks before it; the writer, should its write
    // ever return, cuts the file back to them and closes it.
    state.writing = false;
    static_cast<void>(state.file.release());
    return {.status = Status::kWriteFailed, .blocks = state.block_count};
  }
  const bool finished = state.file->Finish(blocks);
  state.file.reset();
  const Status status = !finished || state.write_failed                 ? Status::kWriteFailed
                        : stopped == BlockCapture::Stopped::kLeftBehind ? Status::kDeviceHung
                                                                        : Status::kStopped;
  return {.status = status, .blocks = state.block_count};
}

// A recording still running when the process exits is finished as Stop
// would, so its file is made durable. (Once it has captured, the library is
// never unloaded before exit; see the capture seam.)
struct FinishRecordingAtExit {
  ~FinishRecordingAtExit() {
    if (finished_at_process_exit) return;
    const std::lock_guard<std::mutex> lock(control_mutex);
    if (state.recording) FinishRecording();
  }
  // Set once the process-exit path has run: the locks may be held by
  // threads that no longer exist.
  bool finished_at_process_exit = false;
} finish_recording_at_exit;

}  // namespace

StartStatus SoundRecorderStart(NativePath file_name) {
  uintptr_t recording = 0;
  {
    const std::lock_guard<std::mutex> lock(control_mutex);
    if (state.recording) {
      const std::lock_guard<std::mutex> state_lock(state_mutex);
      // A failed write ends the file even while the device goes on capturing.
      if (state.write_failed) return StartStatus::kWriteLost;
      return state.capture_lost ? StartStatus::kCaptureLost : StartStatus::kAlreadyRecording;
    }
    // A start under way counts as running until it has its answer.
    if (state.starting) return StartStatus::kAlreadyRecording;
    if (file_name == nullptr) return StartStatus::kBadPath;
    state.starting = true;
    const std::lock_guard<std::mutex> state_lock(state_mutex);
    recording = ++state.recording_id;
  }
  const StartStatus status = StartCapture(file_name, recording);
  const std::lock_guard<std::mutex> lock(control_mutex);
  state.starting = false;
  return status;
}

StopResult SoundRecorderStop() {
  const std::lock_guard<std::mutex> lock(control_mutex);
  if (!state.recording) return {.status = StopResult::Status::kStopped, .blocks = 0};
  return FinishRecording();
}

namespace {

// CaptureCallback for the process-exit path, where this thread is the only
// one left and the lock may be held by one that was ended.
void AppendAtProcessExit(CaptureMessage message, uintptr_t recording, const uint8_t* block,
                         uint32_t) {
  if (message != CaptureMessage::kBufferFilled || recording != state.recording_id ||
      state.write_failed || state.block_count >= kMaxRecordingBlocks) {
    return;
  }
  if (state.file->AppendBlock(block, static_cast<uint32_t>(state.block_count))) {
    ++state.block_count;
  } else {
    state.write_failed = true;
  }
}

}  // namespace

void FinishRecordingAtProcessExit() {
  finish_recording_at_exit.finished_at_process_exit = true;
  if (!state.recording || state.file == nullptr) return;
  // The device and its thread are gone with the process (and no one is left
  // to wait for). What the device had captured, the partly filled block
  // with it, goes into the file as Stop would have written it, unless the
  // capture thread was ended inside a write; then the file is finished.
  if (state.device != nullptr && !state.writing) {
    state.device->HandOverAtProcessExit(AppendAtProcessExit);
  }
  state.recording = false;
  static_cast<void>(state.device.release());
  state.file->CutBackAndFinish(static_cast<uint32_t>(state.block_count));
}

void SetRecordedBlockCountForTesting(int32_t count) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  state.block_count = count;
}

}  // namespace quorvel
