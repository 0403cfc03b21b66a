#include "frame/result_codes.h"

#include "QuorvelWAVFilterIIR.h"

namespace quorvel {

int32_t FilterResultCode(FilterStatus status) {
  switch (status) {
    case FilterStatus::kOk: return WAVFILTERIIR_OK;
    case FilterStatus::kSourceOpenFailed: return WAVFILTERIIR_SOURCE_OPEN_FAILED;
    case FilterStatus::kUnsupportedWidth: return WAVFILTERIIR_UNSUPPORTED_WIDTH;
    case FilterStatus::kNotPcm: return WAVFILTERIIR_NOT_PCM;
    case FilterStatus::kNotAWav: return WAVFILTERIIR_NOT_A_WAV;
    case FilterStatus::kDestinationCreateFailed: return WAVFILTERIIR_DEST_CREATE_FAILED;
    case FilterStatus::kSameFile: return WAVFILTERIIR_SAME_FILE;
    case FilterStatus::kIoError:
    case FilterStatus::kNoMemory: break;
  }
  return WAVFILTERIIR_IO_ERROR;
}

int32_t StartResultCode(StartStatus status) {
  switch (status) {
    case StartStatus::kRecording: return SOUNDRECORDER_OK;
    case StartStatus::kDeviceOpenFailed: return SOUNDRECORDER_DEVICE_OPEN_FAILED;
    case StartStatus::kQueueFailed: return SOUNDRECORDER_QUEUE_FAILED;
    case StartStatus::kStartFailed: return SOUNDRECORDER_START_FAILED;
    case StartStatus::kAlreadyRecording: return SOUNDRECORDER_ALREADY_RECORDING;
    case StartStatus::kCaptureLost: return SOUNDRECORDER_CAPTURE_LOST;
    case StartStatus::kWriteLost: return SOUNDRECORDER_WRITE_LOST;
    case StartStatus::kFileInUse: return SOUNDRECORDER_FILE_IN_USE;
    case StartStatus::kBadPath: break;
  }
  return SOUNDRECORDER_BAD_PATH;
}

int32_t StopResultCode(const StopResult& result) {
  using Status = StopResult::Status;
  switch (result.status) {
    // Success carries the count itself: a recording stopped after 12 blocks returns 12, one
    // without blocks returns 0. Failure codes therefore have to stay negative, or a caller could
    // not tell them from a count.
    case Status::kStopped: return result.blocks;
    case Status::kWriteFailed: return SOUNDRECORDER_WRITE_FAILED;
    case Status::kDeviceHung: break;
  }
  return SOUNDRECORDER_DEVICE_HUNG;
}

}  // namespace quorvel
