#pragma once

#include <optional>
#include <string>

namespace quorvel::testing {

// A device that fails every write as a full disk does, or nothing where the
// system has none: /dev/full on Linux. Windows has no such device of its
// own; under wine, which shows the host's files on a drive of its own, it is
// the host's /dev/full by the name wine gives it.
std::optional<std::string> FullDevicePath();

}  // namespace quorvel::testing
