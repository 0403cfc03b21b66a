#pragma once

#include <cstdint>

// One line of plain text for a failure code of each function.
const char* FilterFailureMessage(int32_t result);
const char* RecorderStartFailureMessage(int32_t result);
const char* RecorderStopFailureMessage(int32_t result);
