#pragma once

#include <optional>
#include <string>
#include <vector>

// One argument of the command line: its text as UTF-8, for options and
// messages, and the wide string the library takes when it names a file.
struct Argument {
  std::string text;
  // Empty when the argument cannot name a file for the library: bytes that
  // are not UTF-8 on POSIX systems.
  std::optional<std::wstring> path;
};

// The program's arguments, its own name first, as the system has them:
// bytes on POSIX systems (argc and argv), the process's UTF-16 command line
// on Windows (argv, already narrowed to a code page, is not used there).
std::vector<Argument> CommandLineArguments(int argc, char** argv);

// Text the program writes to a Windows console is UTF-8, as its messages
// and the names in them are, until the program ends. Nothing elsewhere.
void UseUtf8Console();
