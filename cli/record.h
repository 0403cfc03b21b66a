#pragma once

#include <optional>

// Records into the named file until max_seconds have passed (if given), or
// until Enter or Ctrl-C. Returns the process exit status.
int Record(const char* destination, std::optional<unsigned> max_seconds);
