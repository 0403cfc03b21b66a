#pragma once

#include <optional>
#include <string>

// "-" as a file name: standard input for a source, standard output for a
// destination. The library opens files by name, so these hand it names that
// reach the process's own descriptors.

// A name that opens standard input; empty, with a reason in error, when
// standard input cannot give a WAV file.
std::optional<std::string> StandardInputName(std::string& error);

// While alive, the WAV destination is the real standard output, reached
// through name(), and descriptor 1 (with stdio's stdout) is standard error,
// so the library's own console line goes there instead of into the WAV.
class StandardOutputAsDestination {
 public:
  // Empty, with a reason in error, when standard output cannot take a WAV.
  static std::optional<StandardOutputAsDestination> Take(std::string& error);
  ~StandardOutputAsDestination();
  StandardOutputAsDestination(StandardOutputAsDestination&& other) noexcept;
  StandardOutputAsDestination(const StandardOutputAsDestination&) = delete;
  StandardOutputAsDestination& operator=(const StandardOutputAsDestination&) = delete;
  StandardOutputAsDestination& operator=(StandardOutputAsDestination&&) = delete;

  const std::string& name() const { return name_; }
  // After the WAV is written: a regular file's shared offset moves past it,
  // so whatever the caller writes next to the same file follows the WAV.
  void SkipPastWritten();

 private:
  explicit StandardOutputAsDestination(int saved);
  int saved_ = -1;  // the real standard output
  std::string name_;
};
