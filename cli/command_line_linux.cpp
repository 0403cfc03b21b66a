#include "command_line.h"
#include "utf8_args.h"

std::vector<Argument> CommandLineArguments(int argc, char** argv) {
  std::vector<Argument> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back({argv[i], Utf8ToWide(argv[i])});
  return arguments;
}

// Terminals take the bytes as they are.
void UseUtf8Console() {}
