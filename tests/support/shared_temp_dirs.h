#pragma once

#include <optional>
#include <string>

namespace quorvel::testing {

// Windows has no fork: a fresh process there runs the current test again
// from its start (fresh_process_win32.cpp), and its temporary directories
// must be the parent's, made in the same order, for the files the parent
// wrote and will read. TempDir asks these.

// In such a fresh process, the directory the parent's TempDir of the same
// order made; nothing in any other process or past the parent's last one.
std::optional<std::string> ParentTempDir();

// In any other process, a directory the current test has made.
void NoteTempDir(const std::string& dir);

}  // namespace quorvel::testing
