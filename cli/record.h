#pragma once

#include <optional>
#include <string>

#include "command_line.h"

// Records into the named file until it holds max_seconds (if given), or
// until Enter or Ctrl-C; messages call the file `shown`. Returns the process
// exit status.
int Record(const Argument& destination, const std::string& shown,
           std::optional<unsigned> max_seconds);
