#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"

// The reason shown when WAVFilterIIR fails: the result's text, which side
// failed, and the system's own reason where it gives one. Asked after the
// call, while the names still stand as the call left them.
// from_standard_input, to_standard_output: a side was a standard stream.
std::string FilterFailureReason(int32_t result, const Argument& source, const Argument& destination,
                                bool from_standard_input, bool to_standard_output);
