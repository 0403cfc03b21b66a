#pragma once

#include <cstdint>

namespace quorvel {

// Largest block count whose RIFF size (blocks * 16000 + 36) fits 32 bits.
inline constexpr int32_t kMaxRecordingBlocks = 268435;

// Starts recording into the named file (nullptr: the host's path could not
// be made a file name). Returns a SOUNDRECORDER_ result code.
int32_t SoundRecorderStart(const char* file_name);

// Ends the recording: the number of blocks written, 0 with no recording, or
// -1 when a write or the close failed.
int32_t SoundRecorderStop();

// For tests: as if count blocks had already been written.
void SetRecordedBlockCountForTesting(int32_t count);

}  // namespace quorvel
