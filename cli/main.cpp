// wavfilteriir: command-line host for the QuorvelWAVFilterIIR library.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "QuorvelWAVFilterIIR.h"
#include "record.h"
#include "result_messages.h"
#include "utf8_args.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::fputs(
      "usage: wavfilteriir filter SRC DST              low-pass filter a 16-bit PCM WAV file\n"
      "       wavfilteriir record DST [--seconds N]    record 8000 Hz mono until N seconds,\n"
      "                                                Enter or Ctrl-C\n",
      stderr);
  return kExitUsage;
}

std::optional<unsigned> ParseSeconds(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 1000000) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<std::wstring> WideArgument(const char* arg) {
  std::optional<std::wstring> wide = Utf8ToWide(arg);
  if (!wide) std::fprintf(stderr, "wavfilteriir: %s: not a UTF-8 name\n", arg);
  return wide;
}

int Filter(const char* source, const char* destination) {
  const auto wide_source = WideArgument(source);
  const auto wide_destination = WideArgument(destination);
  if (!wide_source || !wide_destination) return kExitFailure;
  const int32_t result = WAVFilterIIR(wide_source->c_str(), wide_destination->c_str());
  if (result == WAVFILTERIIR_OK) return 0;
  std::fprintf(stderr, "wavfilteriir: %s -> %s: %s (%d)\n", source, destination,
               FilterFailureMessage(result), static_cast<int>(result));
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "filter") == 0) return Filter(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "record") == 0) return Record(argv[2], std::nullopt);
  if (argc == 5 && std::strcmp(argv[1], "record") == 0 && std::strcmp(argv[3], "--seconds") == 0) {
    const std::optional<unsigned> seconds = ParseSeconds(argv[4]);
    if (!seconds) return Usage();
    return Record(argv[2], seconds);
  }
  return Usage();
}
