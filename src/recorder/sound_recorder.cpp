#include "recorder/sound_recorder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "QuorvelWAVFilterIIR.h"
#include "recorder/capture_service.h"
#include "wav/wav_header.h"

namespace quorvel {
namespace {

constexpr uint32_t kBlockBytes = kRecordingBlockBytes;
constexpr uint32_t kCaptureRate = 8000;
constexpr std::size_t kSampleBytes = 2;

// One recording for the whole module. The host's thread (Start, Stop) and
// the capture thread (CaptureCallback) share it: the callback's fields are
// guarded by state_mutex; Start and Stop are serialised by control_mutex,
// which the callback never takes, so Stop can wait for the capture thread.
struct RecorderState {
  std::FILE* file = nullptr;
  CaptureHandle device = nullptr;
  CaptureBuffer buffer_header{};
  std::array<uint8_t, kBlockBytes> capture_buffer{};
  std::array<uint8_t, kBlockBytes> copy_buffer{};
  int32_t block_count = 0;
  WavHeader header_record{};
  bool recording = false;     // Start returned success
  bool write_failed = false;  // nothing more is appended once set
};

constinit RecorderState state;
constinit std::mutex state_mutex;
constinit std::mutex control_mutex;

bool WriteAndFlush(const void* data, std::size_t size, std::size_t count) {
  return std::fwrite(data, size, count, state.file) == count && std::fflush(state.file) == 0;
}

void CaptureCallback(CaptureHandle device, uint32_t message, uintptr_t, uintptr_t, uintptr_t) {
  if (message != kCaptureBufferFilledMessage) return;
  const std::lock_guard<std::mutex> lock(state_mutex);
  // A block cut short by Stop ends in silence, not in the previous block.
  const uint32_t recorded = std::min(state.buffer_header.bytes_recorded, kBlockBytes);
  std::memcpy(state.copy_buffer.data(), state.capture_buffer.data(), recorded);
  std::memset(state.copy_buffer.data() + recorded, 0, kBlockBytes - recorded);
  state.buffer_header.bytes_recorded = 0;
  ActiveCaptureService().AddBuffer(device, &state.buffer_header, sizeof(CaptureBuffer));
  // Past the cap the header's 32-bit sizes could no longer tell the truth.
  if (state.file == nullptr || state.write_failed || state.block_count >= kMaxRecordingBlocks) {
    return;
  }
  if (WriteAndFlush(state.copy_buffer.data(), kSampleBytes, kBlockBytes / kSampleBytes)) {
    ++state.block_count;
  } else {
    state.write_failed = true;
  }
}

int32_t StartCapture() {
  const CaptureFormat format = {kFormatPcm, 1, kCaptureRate, 2 * kCaptureRate, 2, 16, 0};
  CaptureService& service = ActiveCaptureService();
  CaptureHandle device = nullptr;
  if (service.Open(&device, kCaptureDefaultDevice, format, CaptureCallback, 0,
                   kCaptureCallbackFunction) != kCaptureOk) {
    return SOUNDRECORDER_DEVICE_OPEN_FAILED;
  }
  state.device = device;
  state.buffer_header = {state.capture_buffer.data(), kBlockBytes, 0, 0, 0, 0, nullptr, 0};
  service.PrepareBuffer(device, &state.buffer_header, sizeof(CaptureBuffer));
  if (service.AddBuffer(device, &state.buffer_header, sizeof(CaptureBuffer)) != kCaptureOk) {
    return SOUNDRECORDER_QUEUE_FAILED;
  }
  if (service.Start(device) != kCaptureOk) return SOUNDRECORDER_START_FAILED;
  state.recording = true;
  return SOUNDRECORDER_OK;
}

// Stop's work: the device first, so that no completion runs any more, then
// the header for the blocks written whole, then the file.
int32_t FinishRecording() {
  if (state.device != nullptr) {
    CaptureService& service = ActiveCaptureService();
    service.Stop(state.device);
    service.UnprepareBuffer(state.device, &state.buffer_header, sizeof(CaptureBuffer));
    service.Close(state.device);
    state.device = nullptr;
  }
  const std::lock_guard<std::mutex> lock(state_mutex);
  state.header_record = RecordingHeader(static_cast<uint32_t>(state.block_count));
  const WavHeaderBytes bytes = SerializeWavHeader(state.header_record);
  const bool written = std::fseek(state.file, 0, SEEK_SET) == 0 &&
                       WriteAndFlush(bytes.data(), 1, bytes.size()) && !state.write_failed;
  const bool closed = std::fclose(state.file) == 0;
  state.file = nullptr;
  state.recording = false;
  return written && closed ? state.block_count : -1;
}

// A recording still running when the library is unloaded, or the process
// exits, is finished as Stop would; otherwise the capture thread would run
// on in unmapped code and the file would keep its placeholder header.
struct FinishRecordingAtUnload {
  ~FinishRecordingAtUnload() {
    const std::lock_guard<std::mutex> lock(control_mutex);
    if (state.file != nullptr) FinishRecording();
  }
} finish_recording_at_unload;

}  // namespace

int32_t SoundRecorderStart(const char* file_name) {
  const std::lock_guard<std::mutex> lock(control_mutex);
  if (state.recording) return SOUNDRECORDER_ALREADY_RECORDING;
  // After a failed start the file (and maybe the device) are still open.
  if (state.file != nullptr) FinishRecording();
  if (file_name == nullptr) return SOUNDRECORDER_BAD_PATH;
  std::FILE* file = std::fopen(file_name, "wbe");
  if (file == nullptr) return SOUNDRECORDER_BAD_PATH;
  {
    const std::lock_guard<std::mutex> state_lock(state_mutex);
    state.file = file;
    state.block_count = 0;
    // A complete header for 0 blocks: a recording cut off before Stop still
    // reads as a WAV file of unknown length.
    const WavHeaderBytes placeholder = SerializeWavHeader(RecordingHeader(0));
    state.write_failed = !WriteAndFlush(placeholder.data(), placeholder.size(), 1);
  }
  return StartCapture();
}

int32_t SoundRecorderStop() {
  const std::lock_guard<std::mutex> lock(control_mutex);
  return state.file != nullptr ? FinishRecording() : 0;
}

void SetRecordedBlockCountForTesting(int32_t count) {
  const std::lock_guard<std::mutex> lock(state_mutex);
  state.block_count = count;
}

}  // namespace quorvel
