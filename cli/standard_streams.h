#pragma once

#include <memory>
#include <optional>
#include <string>

#include "command_line.h"
#include "platform/file_streams.h"

// "-" as a file name: standard input for a source, standard output for a
// destination. Each platform's file says how (standard_streams_linux.cpp,
// standard_streams_win32.cpp).

// Standard input as a filter's source, the stream it is (a descriptor, a
// handle on Windows), or empty with a reason in error when it cannot give a
// WAV file (a terminal).
std::optional<quorvel::NativeFile::Handle> StandardInputStream(std::string& error);

// After a filter that took all of standard input: a file there stands at
// its end, as after any program that reads its input through, so whatever
// the caller reads next from it comes after the WAV. (The library reads a
// file by position and leaves the stream where it stood.)
void StandardInputReadThrough();

// Standard output as a filter's destination, the same way; empty with a
// reason when it cannot take a WAV (closed, a terminal, and on POSIX systems
// a file opened for appending or already written to).
std::optional<quorvel::NativeFile::Handle> StandardOutputStream(std::string& error);

// For a recording, which the library takes by name: while alive, the WAV
// destination is the real standard output, reached through path(), and the
// C library's standard output is standard error.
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

// True when name is the file standard input is. The filter checks this
// itself, but a handle the process was given may not know its volume (as
// under wine), and the check here then goes by the file's ID and length.
bool IsStandardInput(const Argument& name);

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();
