#pragma once

#include <memory>
#include <optional>
#include <string>

#include "command_line.h"

// "-" as a file name: standard input for a source, standard output for a
// destination. The library opens files by name, so these hand it names that
// reach the process's own streams. Each platform's file says how
// (standard_streams_posix.cpp, standard_streams_win32.cpp).

// While alive, path() names standard input.
class StandardInputAsSource {
 public:
  // Empty, with a reason in error, when standard input cannot give a WAV file.
  static std::optional<StandardInputAsSource> Take(std::string& error);
  ~StandardInputAsSource();
  StandardInputAsSource(StandardInputAsSource&& other) noexcept;
  StandardInputAsSource(const StandardInputAsSource&) = delete;
  StandardInputAsSource& operator=(const StandardInputAsSource&) = delete;
  StandardInputAsSource& operator=(StandardInputAsSource&&) = delete;

  const std::wstring& path() const;

 private:
  struct State;  // the platform's
  explicit StandardInputAsSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// While alive, the WAV destination is the real standard output, reached
// through path(), and the C library's standard output is standard error, so
// the library's own console line goes there instead of into the WAV.
class StandardOutputAsDestination {
 public:
  // Empty, with a reason in error, when standard output cannot take a WAV.
  static std::optional<StandardOutputAsDestination> Take(std::string& error);
  ~StandardOutputAsDestination();
  StandardOutputAsDestination(StandardOutputAsDestination&& other) noexcept;
  StandardOutputAsDestination(const StandardOutputAsDestination&) = delete;
  StandardOutputAsDestination& operator=(const StandardOutputAsDestination&) = delete;
  StandardOutputAsDestination& operator=(StandardOutputAsDestination&&) = delete;

  const std::wstring& path() const;
  // After the WAV is written: whatever the caller writes next to the same
  // standard output follows the WAV. False when not all of the WAV reached
  // standard output.
  bool Complete();

 private:
  struct State;  // the platform's
  explicit StandardOutputAsDestination(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True when name is another name of the file standard output already is
// (/dev/stdout, /proc/self/fd/1, the file's own name): the WAV then goes
// there as it does for "-", and the Samples= line to standard error.
bool IsStandardOutput(const Argument& name);

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();
