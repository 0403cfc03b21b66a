#pragma once

#include <cstdint>

#include "platform/native_path.h"

namespace quorvel {

enum class StartStatus {
  kRecording,
  kDeviceOpenFailed,  // no capture device at the recording's format
  kQueueFailed,       // the capture buffer could not be queued
  kStartFailed,       // capture could not be started
  kBadPath,           // no usable name, or the file cannot be created
  kAlreadyRecording,  // a recording is running; it goes on untouched
  kCaptureLost,       // a recording is open, but its device failed
  kWriteLost,         // a recording is open, but a write to its file failed
  kFileInUse,         // another recording holds the file; it is left as it is
};

struct StopResult {
  enum class Status {
    kStopped,      // blocks were written and the header counts them
    kWriteFailed,  // a write, the sync or the close failed
    kDeviceHung,   // the device did not stop in time
  };
  Status status;
  int32_t blocks;  // whole blocks written; the header counts them
};

// Starts recording into the named file (nullptr: the host's path could not
// be made a file name; while a recording runs, the answer still says
// whether it is running or lost its device). No file is created or changed
// unless recording starts. No lock is held while it waits for the file or
// the device: meanwhile a start answers kAlreadyRecording and a stop finds
// nothing to stop.
StartStatus SoundRecorderStart(NativePath file_name);

// Ends the recording; blocks is 0 with no recording.
StopResult SoundRecorderStop();

// For a process that is ending with every other thread already gone (a
// Windows process-exit detach): finishes a recording still running directly,
// waiting for no thread and taking no lock, since a thread that was ended
// may hold one. The header counts the blocks written whole.
void FinishRecordingAtProcessExit();

// For tests: as if count blocks had already been written.
void SetRecordedBlockCountForTesting(int32_t count);

}  // namespace quorvel
