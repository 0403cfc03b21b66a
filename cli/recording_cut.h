#pragma once

#include <cstdint>

#include "command_line.h"

// Cuts the finished recording in the named file back to its first `blocks`
// seconds: the header is rewritten to count them first, then the file is
// cut and made durable, so a reader at any moment sees a true WAV file.
// Each platform's file says how (recording_cut_linux.cpp,
// recording_cut_win32.cpp). False when the file could not be changed.
bool CutRecording(const Argument& name, uint32_t blocks);
