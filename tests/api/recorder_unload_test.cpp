// Unloading the library while it records. This executable does not link the
// library, so dlclose really unmaps it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "alsa_fifo_source.h"
#include "fresh_process.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

TEST(RecorderUnloadTest, UnloadingFinishesARunningRecording) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::string path = dir.Path("unload.wav");
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    source.Start();
    void* library = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::vector<int32_t>{-100};
    const auto start =
        reinterpret_cast<int32_t (*)(const wchar_t*)>(::dlsym(library, "SoundRecorderStart"));
    const int32_t started = start(wide.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ::dlclose(library);
    // Before this process exits, the header must be true already.
    const Bytes file = ReadFile(path);
    const auto header_blocks = static_cast<int32_t>(Le32At(file, 40) / 16000);
    source.Stop();
    return std::vector<int32_t>{started, header_blocks};
  });
  ASSERT_EQ(run.results.at(0), SOUNDRECORDER_OK);
  EXPECT_GE(run.results.at(1), 1);
  EXPECT_LE(run.results.at(1), 2);
  ExpectRecordingOfFedSignal(path, run.results.at(1));
}

}  // namespace
}  // namespace quorvel::testing
