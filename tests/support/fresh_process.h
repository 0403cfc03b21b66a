#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// The library's residual lives as long as the process. Runs body in a fresh
// process, so it sees the library as freshly loaded (if this process has not
// called the filter yet), and returns the results body collected and what it
// printed on standard output.
//
// On POSIX systems the fresh process is a forked child. Windows has no fork:
// there the test program runs the current test again in a new process, up to
// this call, in the test's TempDirs as they were at each step, and runs body
// there (see fresh_process_win32.cpp). A test must then reach each call the
// same way every time: nothing in it but its TempDirs' names may differ from
// one run to the next. Standard output there is the C runtime's, in text mode
// as a host's is, and is read back as text.
struct FreshRun {
  std::vector<int32_t> results;
  std::string out;
};
FreshRun RunInFreshProcess(const std::function<std::vector<int32_t>()>& body);

// The full name of a program on PATH, if it is installed.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace quorvel::testing
