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
