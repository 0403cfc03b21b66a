#pragma once

#include <cstdint>

// The command's plain text for each failure code the library gives, one
// function per function's kind of result (WAVFILTERIIR_, SOUNDRECORDER_);
// "unexpected result" for any other code.
const char* FilterFailureMessage(int32_t result);
const char* RecorderFailureMessage(int32_t result);
