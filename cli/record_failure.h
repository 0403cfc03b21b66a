#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"

// The command's words for a start that failed with code: the library's
// result code says what failed, and the command asks the system why, as it
// does for the filter. waited_out: the start took the library's whole
// deadline, so what it waited for never answered. Each platform's file says
// how (record_failure_linux.cpp, record_failure_win32.cpp).
std::string StartFailureMessage(int32_t code, const Argument& destination, bool waited_out);
