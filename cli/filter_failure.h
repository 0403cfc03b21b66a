#pragma once

#include <cstdint>
#include <string>

#include "command_line.h"

// The reason shown when WAVFilterIIR fails: the result's text, which side
// failed, and the system's own reason where it gives one. Asked after the
// call, while the names still stand as the call left them.
// to_standard_output: the destination was written as standard output.
std::string FilterFailureReason(int32_t result, const Argument& source,
                                const Argument& destination, bool to_standard_output);
