#include "recorder/sound_recorder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "recorder/capture_service.h"
#include "recorder/recording_file.h"
#include "wav/wav_header.h"

namespace quorvel {
namespace {

constexpr uint32_t kBlockBytes = kRecordingBlockBytes;

// One recording for the whole module. The host's thread (Start, Stop) and
// the capture thread (CaptureCallback) share it: the callback's fields are
// guarded by state_mutex; Start and Stop are serialised by control_mutex,
// which the callback never takes, so Stop can wait for the capture thread.
struct RecorderState {
  RecordingFile file;
  CaptureHandle device = nullptr;
  CaptureBuffer buffer_header{};
  std::array<uint8_t, kBlockBytes> capture_buffer{};
  std::array<uint8_t, kBlockBytes> copy_buffer{};
  int32_t block_count = 0;
  WavHeader header_record{};
  bool recording = false;     // Start returned success
  bool write_failed = false;  // nothing more is appended once set
  bool capture_lost = false;  // the device ended capture before Stop
};

constinit RecorderState state;
// Not constinit: MinGW's std::mutex has no constant constructor. Both are
// made when the library loads, before any call can reach them.
std::mutex state_mutex;
std::mutex control_mutex;

void CaptureCallback(CaptureHandle device, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
  if (message == kCaptureLostMessage) {
    const std::lock_guard<std::mutex> lock(state_mutex);
    state.capture_lost = true;
    return;
  }
  if (message != kCaptureBufferFilledMessage) return;
  const std::lock_guard<std::mutex> lock(state_mutex);
  // A block cut short by Stop ends in silence, not in the previous block.
  const uint32_t recorded = std::min(state.buffer_header.bytes_recorded, kBlockBytes);
  std::memcpy(state.copy_buffer.data(), state.capture_buffer.data(), recorded);
  std::memset(state.copy_buffer.data() + recorded, 0, kBlockBytes - recorded);
  state.buffer_header.bytes_recorded = 0;
  ActiveCaptureService().AddBuffer(device, &state.buffer_header, sizeof(CaptureBuffer));
  // Past the cap the header's 32-bit sizes could no longer tell the truth.
  if (!state.recording || state.write_failed || state.block_count >= kMaxRecordingBlocks) return;
  if (state.file.AppendBlock(state.copy_buffer.data(), static_cast<uint32_t>(state.block_count))) {
    ++state.block_count;
  } else {
    state.write_failed = true;
  }
}

// Stops and lets go of the device; the capture service's result of Stop.
int32_t ReleaseDevice(CaptureHandle device) {
  CaptureService& service = ActiveCaptureService();
  const int32_t stopped = service.Stop(device);
  service.UnprepareBuffer(device, &state.buffer_header, sizeof(CaptureBuffer));
  service.Close(device);
  return stopped;
}

// The device first, the file second, capture last: a start that fails
// leaves no device open and no file created or changed.
StartStatus StartRecording(NativePath file_name) {
  constexpr CaptureFormat format = {.format_tag = kFormatPcm,
                                    .channels = kRecordingFormat.channels,
                                    .samples_per_second = kRecordingFormat.sample_rate,
                                    .bytes_per_second = kRecordingFormat.bytes_per_second(),
                                    .block_align = kRecordingFormat.block_align(),
                                    .bits_per_sample = kRecordingFormat.bits_per_sample,
                                    .extra_size = 0};
  CaptureService& service = ActiveCaptureService();
  CaptureHandle device = nullptr;
  if (service.Open(&device, kCaptureDefaultDevice, format, CaptureCallback, 0,
                   kCaptureCallbackFunction) != kCaptureOk) {
    return StartStatus::kDeviceOpenFailed;
  }
  state.buffer_header = {.data = state.capture_buffer.data(),
                         .buffer_length = kBlockBytes,
                         .bytes_recorded = 0,
                         .user = 0,
                         .flags = 0,
                         .loops = 0,
                         .next = nullptr,
                         .reserved = 0};
  service.PrepareBuffer(device, &state.buffer_header, sizeof(CaptureBuffer));
  if (service.AddBuffer(device, &state.buffer_header, sizeof(CaptureBuffer)) != kCaptureOk) {
    ReleaseDevice(device);
    return StartStatus::kQueueFailed;
  }
  if (!state.file.Open(file_name)) {
    ReleaseDevice(device);
    return StartStatus::kBadPath;
  }
  bool started = false;
  {
    // A completion waits here until the file is ready for it.
    const std::lock_guard<std::mutex> lock(state_mutex);
    state.block_count = 0;
    state.write_failed = false;
    state.capture_lost = false;
    started = service.Start(device) == kCaptureOk;
    // A complete header for 0 blocks: the file is a true WAV from here on.
    state.recording = started && state.file.Begin();
  }
  if (state.recording) {
    state.device = device;
    return StartStatus::kRecording;
  }
  ReleaseDevice(device);
  state.file.Discard();
  return started ? StartStatus::kBadPath : StartStatus::kStartFailed;
}

// Stop's work: the device first, so that no completion runs any more, then
// the header for the blocks written whole, then the file, made durable.
StopResult FinishRecording() {
  const int32_t stopped = ReleaseDevice(state.device);
  state.device = nullptr;
  const std::lock_guard<std::mutex> lock(state_mutex);
  state.header_record = RecordingHeader(static_cast<uint32_t>(state.block_count));
  const bool finished = state.file.Finish(static_cast<uint32_t>(state.block_count));
  state.recording = false;
  using Status = StopResult::Status;
  const Status status = !finished || state.write_failed ? Status::kWriteFailed
                        : stopped == kCaptureDeviceHung ? Status::kDeviceHung
                                                        : Status::kStopped;
  return {.status = status, .blocks = state.block_count};
}

// A recording still running when the process exits is finished as Stop
// would, so its file is made durable. (Once it has captured, the library is
// never unloaded before exit; see the capture service.)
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
  const std::lock_guard<std::mutex> lock(control_mutex);
  if (state.recording) {
    const std::lock_guard<std::mutex> state_lock(state_mutex);
    // A failed write ends the file even while the device goes on capturing.
    if (state.write_failed) return StartStatus::kWriteLost;
    return state.capture_lost ? StartStatus::kCaptureLost : StartStatus::kAlreadyRecording;
  }
  if (file_name == nullptr) return StartStatus::kBadPath;
  return StartRecording(file_name);
}

StopResult SoundRecorderStop() {
  const std::lock_guard<std::mutex> lock(control_mutex);
  if (!state.recording) return {.status = StopResult::Status::kStopped, .blocks = 0};
  return FinishRecording();
}

void FinishRecordingAtProcessExit() {
  finish_recording_at_exit.finished_at_process_exit = true;
  if (!state.recording || !state.file.is_open()) return;
  // The device and its thread are gone with the process; only the file is
  // left to finish.
  state.recording = false;
  state.file.FinishAtProcessExit(static_cast<uint32_t>(state.block_count));
}

void SetRecordedBlockCountForTesting(int32_t count) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  state.block_count = count;
}

}  // namespace quorvel
