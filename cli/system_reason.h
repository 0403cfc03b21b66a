#pragma once

#include <string>

#include "command_line.h"

// The library answers with a result code only. After a failed call the
// command asks the system about the names itself, so that its message can
// say why. Each gives the system's own words for the cause, or "" when the
// system shows nothing wrong.

// Why source cannot be opened for reading.
std::string WhySourceCannotOpen(const Argument& source);
// Why destination cannot be created, or opened to be written over, by a
// call that held source open (nullptr: a standard stream) at the time.
std::string WhyDestinationCannotOpen(const Argument& destination, const Argument* source);
// What a further write to destination meets: a full disk, a pipe nobody reads.
std::string WhyDestinationTakesNoMore(const Argument& destination);
// The same for the process's standard output.
std::string WhyStandardOutputTakesNoMore();
