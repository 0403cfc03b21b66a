#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// The library's residual lives as long as the process. Runs body in a forked
// child, so it sees the library as freshly loaded (if this process has not
// called the filter yet), and returns the results body collected and what it
// printed on standard output.
struct FreshRun {
  std::vector<int32_t> results;
  std::string out;
};
FreshRun RunInFreshProcess(const std::function<std::vector<int32_t>()>& body);

// The full name of a program on PATH, if it is installed.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace quorvel::testing
