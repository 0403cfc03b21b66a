// wavfilteriir: command-line host for the QuorvelWAVFilterIIR library.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "command_line.h"
#include "filter_failure.h"
#include "record.h"
#include "result_messages.h"
#include "standard_streams.h"
#include "stream_filter.h"
#include "version.h"

namespace {

// Record() returns plain 0 and 1 as exit statuses, so the first two must keep these values.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// In milliseconds this is 1000000000, which still fits the 32-bit long that Record() may compare
// against.
constexpr unsigned long kMaxSeconds = 1000000;

constexpr char kUsage[] =
    "usage: wavfilteriir filter SRC DST              low-pass filter a 16-bit PCM WAV file\n"
    "       wavfilteriir record DST [--seconds N]    record 8000 Hz mono until N seconds\n"
    "                                                (1 to 1000000), Enter or Ctrl-C\n"
    "       wavfilteriir --help | --version\n"
    "SRC - is standard input, DST - is standard output (the Samples= line then goes\n"
    "to standard error). See wavfilteriir(1).\n";

bool IsHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

int Help() {
  std::fputs(kUsage, stdout);
  return kExitOk;
}

// Returns the exit status, so that a caller can report and leave in one statement.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "wavfilteriir: %s\n%s", what.c_str(), kUsage);
  return kExitUsage;
}

// The value of --seconds, or why it is refused.
std::optional<unsigned> ParseSeconds(const std::string& text, std::string& error) {
  const std::string range =
      " (accepted: a whole number of seconds from 1 to " + std::to_string(kMaxSeconds) + ")";
  // One sign is skipped here and judged later: "+5" is 5, "-5" is refused as out of range, and
  // "--5" is not a number at all.
  const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::string_view number = std::string_view(text).substr(sign);
  // The empty case covers both "" and a lone sign, so text[0] exists in the range check below.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    error = "--seconds '" + text + "' is not a whole number" + range;
    return std::nullopt;
  }
  // Leading zeros do not count towards the length: "0007" becomes "7". For "000" the search finds
  // nothing, min() turns that into the full length, and the empty rest is refused as out of range.
  const std::string_view significant =
      number.substr(std::min(number.find_first_not_of('0'), number.size()));
  // More digits than the largest accepted value has: out of range, however many.
  const bool in_range = text[0] != '-' && !significant.empty() &&
                        significant.size() <= std::to_string(kMaxSeconds).size() &&
                        std::stoul(std::string(significant)) <= kMaxSeconds;
  if (!in_range) {
    error = "--seconds " + text + " is out of range" + range;
    return std::nullopt;
  }
  // At most 1000000 by now, so neither the conversion nor the cast can overflow.
  return static_cast<unsigned>(std::stoul(std::string(significant)));
}

// The name the library takes, or a message why there is none.
const std::wstring* LibraryPath(const Argument& arg) {
  if (!arg.path) std::fprintf(stderr, "wavfilteriir: %s: not a UTF-8 name\n", arg.text.c_str());
  // Points into arg, which must outlive the use of the name.
  return arg.path ? &*arg.path : nullptr;
}

// Goes by the text alone, so "-" means the stream even after "--"; a file of that name can be
// given as "./-".
bool IsDash(const Argument& name) { return name.text == "-"; }

// A name in a message; an empty one would vanish from it.
std::string Shown(const Argument& name, const char* stream) {
  if (IsDash(name)) return stream;
  return name.text.empty() ? "\"\"" : name.text;
}

int Filter(const Argument& source, const Argument& destination) {
  std::string error;
  const std::optional<quorvel::NativeFile::Handle> input =
      IsDash(source) ? StandardInputStream(error) : std::nullopt;
  // Another name of standard output is written as "-" is, so the console
  // line cannot land inside the WAV.
  const bool destination_is_stdout = IsDash(destination) || IsStandardOutput(destination);
  const std::optional<quorvel::NativeFile::Handle> output =
      error.empty() && destination_is_stdout ? StandardOutputStream(error) : std::nullopt;
  if (!error.empty()) {
    std::fprintf(stderr, "wavfilteriir: %s\n", error.c_str());
    return kExitFailure;
  }
  if ((!input && LibraryPath(source) == nullptr) ||
      (!output && LibraryPath(destination) == nullptr)) {
    return kExitFailure;
  }
  errno = 0;
  int32_t result = 0;
  if (input && !output && IsStandardInput(destination)) {
    // Nothing is opened: the destination would be cut while it is read.
    result = WAVFILTERIIR_SAME_FILE;
  } else if (input || output) {
    result = FilterWithStreams(input, source, output, destination);
  } else {
    result = WAVFilterIIR(source.path->c_str(), destination.path->c_str());
  }
  // The library leaves ENOMEM where memory is what it lacked.
  const bool no_memory = result == WAVFILTERIIR_IO_ERROR && errno == ENOMEM;
  if (result == WAVFILTERIIR_OK) {
    if (input) StandardInputReadThrough();
    return kExitOk;
  }
  const std::string reason =
      no_memory ? "no memory for the filter's buffers; the destination is left as it was"
                : FilterFailureReason(result, source, destination, input.has_value(),
                                      destination_is_stdout);
  std::fprintf(stderr, "wavfilteriir: %s -> %s: %s (%d)\n", Shown(source, "standard input").c_str(),
               Shown(destination, "standard output").c_str(), reason.c_str(),
               static_cast<int>(result));
  return kExitFailure;
}

// The operands of a command; "--" ends the options, so a name may start with '-'.
struct Arguments {
  // Pointers into the vector given to ParseArguments(), which must outlive this struct.
  std::vector<const Argument*> names;
  // Kept as typed; Run() has it checked by ParseSeconds(). When the option is repeated the last
  // value wins.
  std::optional<std::string> seconds;
  bool help = false;
  std::string error;
};

// Starts at index 2, after the program name and the command. The first bad option ends the parse
// with error set, and Run() then ignores whatever was collected.
Arguments ParseArguments(const std::vector<Argument>& argv, bool takes_seconds) {
  Arguments parsed;
  bool options = true;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    const std::string_view arg = argv[i].text;
    // A lone "-" and an empty argument count as names, not options.
    if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.names.push_back(&argv[i]);
    } else if (arg == "--") {
      options = false;
    } else if (IsHelp(arg)) {
      parsed.help = true;
    } else if (takes_seconds && arg == "--seconds") {
      if (i + 1 == argv.size()) {
        parsed.error = "--seconds needs a value";
        return parsed;
      }
      // Takes the next argument whatever it looks like: in "--seconds --help" the value is
      // "--help", which ParseSeconds() refuses.
      parsed.seconds = argv[++i].text;
    } else if (takes_seconds && arg.starts_with("--seconds=")) {
      // "--seconds=" stores an empty value, which is still a value and is refused later as not a
      // whole number.
      parsed.seconds = std::string(arg.substr(std::strlen("--seconds=")));
    } else {
      parsed.error = "unknown option '" + std::string(arg) + "'";
      return parsed;
    }
  }
  return parsed;
}

int Run(const std::vector<Argument>& argv) {
  if (argv.size() < 2) return UsageError("no command given");
  const std::string_view command = argv[1].text;
  if (IsHelp(command)) return Help();
  if (command == "--version") {
    std::printf("wavfilteriir %s\n", kWavFilterIirVersion);
    return kExitOk;
  }
  const bool filter = command == "filter";
  if (!filter && command != "record") {
    return UsageError("unknown command '" + std::string(command) + "'");
  }
  const Arguments args = ParseArguments(argv, !filter);
  if (!args.error.empty()) return UsageError(args.error);
  if (args.help) return Help();
  if (filter) {
    if (args.names.size() != 2) return UsageError("filter takes a source and a destination");
    return Filter(*args.names[0], *args.names[1]);
  }
  if (args.names.size() != 1) return UsageError("record takes one destination");
  std::optional<unsigned> seconds;
  if (args.seconds) {
    std::string error;
    seconds = ParseSeconds(*args.seconds, error);
    if (!seconds) return UsageError(error);
  }
  if (!IsDash(*args.names[0])) return Record(*args.names[0], args.names[0]->text, seconds);
  // Into a pipe the recorder writes a streaming WAV.
  std::string error;
  std::optional<StandardOutputAsDestination> to_stdout = StandardOutputAsDestination::Take(error);
  if (!to_stdout) {
    std::fprintf(stderr, "wavfilteriir: standard output: %s\n", error.c_str());
    return kExitFailure;
  }
  // The stream's name is ASCII (a descriptor's or a pipe's), so its text is
  // the same name.
  const std::wstring& path = to_stdout->path();
  const int status = Record({.text = std::string(path.begin(), path.end()), .path = path},
                            "standard output", seconds);
  return to_stdout->Complete() ? status : kExitFailure;
}

// Like the standard tools, a command whose output was lost has failed.
int FinishStandardOutput(int status) {
  // The flush may succeed while ferror() reports an earlier failed write; a stale errno would then
  // name the wrong cause, so zero selects the general text.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "wavfilteriir: cannot write to standard output: %s\n",
               errno != 0 ? std::strerror(errno) : "write error");
  // A failure status from the command is kept; only success is turned into failure.
  return status == kExitOk ? kExitFailure : status;
}

}  // namespace

int main(int argc, char** argv) {
  UseUtf8Console();
  // The nesting fixes the order: the final flush comes after Run() has written its last line.
  return FinishStandardOutput(Run(CommandLineArguments(argc, argv)));
}
