// The recorder through the shared library and real ALSA, with no sound
// hardware: see AlsaFifoSource.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "alsa_fifo_source.h"
#include "fresh_process.h"
#include "recorder/recording_format.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

TEST(RecorderAlsaTest, RecordsTheDefaultCaptureSource) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::wstring path = Wide(dir.Path("rec.wav"));
  const FreshRun run = RunInFreshProcess([&] {
    source.Start();
    const int32_t started = SoundRecorderStart(path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2400));
    const int32_t blocks = SoundRecorderStop();
    source.Stop();
    return std::vector<int32_t>{started, blocks};
  });
  ASSERT_EQ(run.results.at(0), SOUNDRECORDER_OK);
  const int32_t blocks = run.results.at(1);
  // Two whole seconds, and the part of the third that Stop cut short.
  EXPECT_GE(blocks, 2);
  EXPECT_LE(blocks, 3);
  ExpectRecordingOfFedSignal(dir.Path("rec.wav"), blocks);
}

// The file plugin's read blocks for as long as the feeder writes nothing: a
// device stuck inside a call, which Stop must not wait for.
TEST(RecorderAlsaTest, AStuckDeviceIsLeftBehindAndNeverTouchesTheFileAgain) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::string path = dir.Path("stuck.wav");
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    source.Start();
    const int32_t started = SoundRecorderStart(wide.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    source.Stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begin = std::chrono::steady_clock::now();
    const int32_t stopped = SoundRecorderStop();
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - begin)
                             .count();
    const Bytes at_stop = ReadFile(path);
    // The thread left behind now gets its audio and runs on.
    source.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const Bytes later = ReadFile(path);
    source.Stop();
    return std::vector<int32_t>{started, stopped, static_cast<int32_t>(stop_ms),
                                static_cast<int32_t>(at_stop.size()), at_stop == later};
  });
  ASSERT_EQ(run.results.size(), 5u);
  EXPECT_EQ(run.results[0], SOUNDRECORDER_OK);
  EXPECT_EQ(run.results[1], SOUNDRECORDER_DEVICE_HUNG);
  EXPECT_LT(run.results[2], 5000) << "Stop waited for the stuck device";
  EXPECT_EQ(run.results[4], 1) << "the file changed after Stop returned";
  // The header is true for the whole blocks written before the device stuck.
  const Bytes file = ReadFile(path);
  EXPECT_EQ(static_cast<int32_t>(file.size()), run.results[3]);
  ExpectRecordingOfFedSignal(path, static_cast<int32_t>(Le32At(file, 40) / kRecordingBlockBytes));
}

// A host that returns from main without Stop while the device is stuck:
// exit finishes the recording within Stop's deadline instead of hanging.
TEST(RecorderAlsaTest, ExitWithAStuckDeviceFinishesTheFile) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::string path = dir.Path("exit.wav");
  const std::wstring wide = Wide(path);
  const auto begin = std::chrono::steady_clock::now();
  RunInFreshProcess([&]() -> std::vector<int32_t> {
    source.Start();
    if (SoundRecorderStart(wide.c_str()) != SOUNDRECORDER_OK) std::_Exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    source.Stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::exit(0);  // no Stop
  });
  const auto after_stall =
      std::chrono::steady_clock::now() - begin - std::chrono::milliseconds(1600);
  EXPECT_LT(after_stall, std::chrono::seconds(5)) << "exit waited for the stuck device";
  const Bytes file = ReadFile(path);
  ExpectRecordingOfFedSignal(path, static_cast<int32_t>(Le32At(file, 40) / kRecordingBlockBytes));
}

TEST(RecorderAlsaTest, NoCaptureDeviceIsResultOneAndTouchesNoFile) {
  TempDir dir;
  const std::string config = dir.Path("asound.conf");
  std::ofstream(config) << "pcm.!default { type hw card 99 }\n";
  const std::wstring absent = Wide(dir.Path("none.wav"));
  const Bytes kept = {1, 2, 3, 4, 5};
  WriteFile(dir.Path("kept.wav"), kept);
  const std::wstring present = Wide(dir.Path("kept.wav"));
  const FreshRun run = RunInFreshProcess([&] {
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    return std::vector<int32_t>{SoundRecorderStart(absent.c_str()), SoundRecorderStop(),
                                SoundRecorderStart(present.c_str()), SoundRecorderStop()};
  });
  EXPECT_EQ(run.results, (std::vector<int32_t>{SOUNDRECORDER_DEVICE_OPEN_FAILED, 0,
                                               SOUNDRECORDER_DEVICE_OPEN_FAILED, 0}));
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(FileExists(dir.Path("none.wav")));
  EXPECT_EQ(ReadFile(dir.Path("kept.wav")), kept);
}

}  // namespace
}  // namespace quorvel::testing
