#include "result_messages.h"

#include "QuorvelWAVFilterIIR.h"

const char* FilterFailureMessage(int32_t result) {
  switch (result) {
    case WAVFILTERIIR_BAD_PATH: return "a path is empty, too long or not valid Unicode";
    case WAVFILTERIIR_SOURCE_OPEN_FAILED: return "cannot open the source file";
    case WAVFILTERIIR_DEST_CREATE_FAILED: return "cannot create the destination file";
    case WAVFILTERIIR_UNSUPPORTED_WIDTH: return "the source is not 16 bits per sample";
    case WAVFILTERIIR_NOT_A_WAV:
      return "the source's contents are not a WAV file this filter takes: no RIFF/WAVE header "
             "with a format chunk before the data, 0 or more than 8 channels, or (from a pipe) "
             "more than 16 MiB before the samples";
    case WAVFILTERIIR_IO_ERROR:
      return "reading the source failed, or the source ended before the data size its header "
             "gives; the destination is incomplete";
    case WAVFILTERIIR_SAME_FILE: return "source and destination are the same file";
    case WAVFILTERIIR_NOT_PCM:
      return "the source is not plain PCM (compressed or floating-point data)";
    default: return "unexpected result";
  }
}

// Start's codes and Stop's negative ones: the values do not overlap.
const char* RecorderFailureMessage(int32_t result) {
  switch (result) {
    case SOUNDRECORDER_DEVICE_OPEN_FAILED:
      return "no capture device: the default capture source could not be opened for 8000 Hz "
             "mono 16-bit";
    case SOUNDRECORDER_QUEUE_FAILED: return "the capture buffer could not be queued";
    case SOUNDRECORDER_START_FAILED: return "capture could not be started";
    case SOUNDRECORDER_BAD_PATH: return "cannot create the file";
    case SOUNDRECORDER_ALREADY_RECORDING: return "a recording is already running";
    case SOUNDRECORDER_CAPTURE_LOST: return "capture was lost: the capture device failed";
    case SOUNDRECORDER_WRITE_LOST: return "writing failed (is the disk full?)";
    case SOUNDRECORDER_FILE_IN_USE: return "another recording holds the file; it is left as it is";
    case SOUNDRECORDER_WRITE_FAILED:
      return "writing the recording failed; the header counts the seconds written whole";
    case SOUNDRECORDER_DEVICE_HUNG: return "the capture device stopped responding";
    default: return "unexpected result";
  }
}
