#pragma once

#include <optional>

#include "command_line.h"

// Records into the named file until max_seconds have passed (if given), or
// until Enter or Ctrl-C. Returns the process exit status.
int Record(const Argument& destination, std::optional<unsigned> max_seconds);
