// A recording process killed at a random moment leaves a file that every
// reader takes as exactly the whole seconds in it: sox, ffmpeg (when
// installed) and this library's own filter.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "alsa_fifo_source.h"
#include "fresh_process.h"
#include "recorder/recording_format.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

// The standard output of a shell command (the paths here need no quoting
// beyond single quotes), or nullopt if it failed.
std::optional<Bytes> Output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  Bytes out;
  uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.insert(out.end(), buffer, buffer + n);
  }
  return ::pclose(pipe) == 0 ? std::optional<Bytes>(out) : std::nullopt;
}

// Records into path in a child process and kills it after the given time.
void RecordAndKill(const TempDir& dir, const std::string& path, std::chrono::milliseconds after) {
  AlsaFifoSource source(dir);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    source.Start();
    const std::wstring wide = Wide(path);
    if (SoundRecorderStart(wide.c_str()) != SOUNDRECORDER_OK) std::_Exit(3);
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(after);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the recording did not start (status " << status << ")";
}

TEST(RecorderKillTest, AKilledRecordingReadsAsItsWholeSeconds) {
  const std::optional<std::string> sox = FindProgram("sox");
  if (!sox) GTEST_SKIP() << "sox is not installed (scripts/install-deps.sh installs it)";
  const std::optional<std::string> ffmpeg = FindProgram("ffmpeg");
  if (!ffmpeg) std::cout << "ffmpeg is not installed: its reading of the files is not checked\n";

  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> moment(1200, 4200);
  for (int round = 0; round < 3; ++round) {
    const std::chrono::milliseconds after(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(after.count()) + " ms");
    TempDir dir;
    const std::string path = dir.Path("killed.wav");
    RecordAndKill(dir, path, after);

    // The header counts the whole blocks in the file, or one fewer when the
    // kill fell between a block and its header.
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), 44u + kRecordingBlockBytes);
    ASSERT_EQ((file.size() - 44) % kRecordingBlockBytes, 0u) << "a partial block in the file";
    const auto in_file = static_cast<uint32_t>((file.size() - 44) / kRecordingBlockBytes);
    const uint32_t data_size = Le32At(file, 40);
    ASSERT_EQ(data_size % kRecordingBlockBytes, 0u);
    const uint32_t counted = data_size / kRecordingBlockBytes;
    EXPECT_TRUE(counted == in_file || counted + 1 == in_file) << counted << " of " << in_file;
    EXPECT_EQ(Le32At(file, 4), 36 + data_size);
    const Bytes samples(file.begin() + 44, file.begin() + 44 + data_size);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i], AlsaFifoSource::SignalByte(i)) << "not the fed signal at byte " << i;
    }

    const std::optional<Bytes> by_sox = Output("'" + *sox + "' -V1 '" + path + "' -t raw -");
    ASSERT_TRUE(by_sox.has_value()) << "sox could not read the file";
    EXPECT_EQ(*by_sox, samples) << "sox read " << by_sox->size() << " bytes";
    if (ffmpeg) {
      const std::optional<Bytes> by_ffmpeg =
          Output("'" + *ffmpeg + "' -nostdin -v error -i '" + path + "' -f s16le -");
      ASSERT_TRUE(by_ffmpeg.has_value()) << "ffmpeg could not read the file";
      EXPECT_EQ(*by_ffmpeg, samples) << "ffmpeg read " << by_ffmpeg->size() << " bytes";
    }

    const std::wstring source = Wide(path);
    const std::wstring filtered = Wide(dir.Path("filtered.wav"));
    const FreshRun run = RunInFreshProcess(
        [&] { return std::vector<int32_t>{WAVFilterIIR(source.c_str(), filtered.c_str())}; });
    EXPECT_EQ(run.results, std::vector<int32_t>{WAVFILTERIIR_OK});
    EXPECT_EQ(run.out, "Samples=" + std::to_string(data_size / 2) + "\n");
    EXPECT_EQ(ReadFile(dir.Path("filtered.wav")).size(), file.size());
  }
}

}  // namespace
}  // namespace quorvel::testing
