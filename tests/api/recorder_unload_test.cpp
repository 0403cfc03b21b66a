// Unloading the library while it records. This executable does not link the
// library, so dlclose would really unmap it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "alsa_fifo_source.h"
#include "fresh_process.h"
#include "recorder/recording_format.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

using StartFunction = int32_t (*)(const wchar_t*);
using StopFunction = int32_t (*)();

// Once a capture thread has run, the library stays loaded: a recording
// running at dlclose goes on, its file true after every block, and the
// library opened again is the same one, which Stop finishes.
TEST(RecorderUnloadTest, UnloadingLeavesARecordingRunningInTheLoadedLibrary) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::string path = dir.Path("unload.wav");
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    source.Start();
    void* library = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::vector<int32_t>{-100};
    const auto start = reinterpret_cast<StartFunction>(::dlsym(library, "SoundRecorderStart"));
    const int32_t started = start(wide.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    ::dlclose(library);
    const bool still_loaded = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Meanwhile the file has grown under a true header.
    const Bytes meanwhile = ReadFile(path);
    const auto header_blocks = static_cast<int32_t>(Le32At(meanwhile, 40) / kRecordingBlockBytes);
    library = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    const auto stop = reinterpret_cast<StopFunction>(::dlsym(library, "SoundRecorderStop"));
    const int32_t blocks = stop();
    source.Stop();
    return std::vector<int32_t>{started, still_loaded, header_blocks,
                                static_cast<int32_t>(meanwhile.size()), blocks};
  });
  ASSERT_EQ(run.results.size(), 5u);
  EXPECT_EQ(run.results[0], SOUNDRECORDER_OK);
  EXPECT_EQ(run.results[1], 1);
  EXPECT_GE(run.results[2], 2);
  EXPECT_EQ(run.results[3], 44 + static_cast<int32_t>(kRecordingBlockBytes) * run.results[2]);
  EXPECT_GE(run.results[4], run.results[2]);
  ExpectRecordingOfFedSignal(path, run.results[4]);
}

// A capture thread that Stop left behind in the device runs through the
// library's code again when the device lets it go, also after the host has
// unloaded the library: it must still be mapped then.
TEST(RecorderUnloadTest, AThreadLeftBehindKeepsTheLibraryMapped) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::string path = dir.Path("stuck.wav");
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    source.Start();
    void* library = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::vector<int32_t>{-100};
    const auto start = reinterpret_cast<StartFunction>(::dlsym(library, "SoundRecorderStart"));
    const auto stop = reinterpret_cast<StopFunction>(::dlsym(library, "SoundRecorderStop"));
    const int32_t started = start(wide.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    source.Stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int32_t stopped = stop();
    ::dlclose(library);
    void* still = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    // The thread runs on through the library's code; unmapped, it would crash
    // this process.
    source.Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    source.Stop();
    return std::vector<int32_t>{started, stopped, still != nullptr};
  });
  EXPECT_EQ(run.results, (std::vector<int32_t>{SOUNDRECORDER_OK, SOUNDRECORDER_DEVICE_HUNG, 1}));
  const Bytes file = ReadFile(path);
  ExpectRecordingOfFedSignal(path, static_cast<int32_t>(Le32At(file, 40) / kRecordingBlockBytes));
}

// A device whose open does not come back within the 5 s is given up, and the
// open left behind runs on through the library's code when it returns, also
// after the host has unloaded the library: it must still be mapped then.
// ALSA's file plugin opens its FIFO when the device is opened, and that open
// waits until the feeder comes.
TEST(RecorderUnloadTest, AnOpenGivenUpKeepsTheLibraryMapped) {
  TempDir dir;
  AlsaFifoSource source(dir);
  const std::string path = dir.Path("never.wav");
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    ::setenv("ALSA_CONFIG_PATH", source.config().c_str(), 1);
    void* library = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::vector<int32_t>{-100};
    const auto start = reinterpret_cast<StartFunction>(::dlsym(library, "SoundRecorderStart"));
    const int32_t started = start(wide.c_str());
    ::dlclose(library);
    void* still = ::dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    // The open returns now, into the library's code; unmapped, it would
    // crash this process.
    source.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    source.Stop();
    return std::vector<int32_t>{started, still != nullptr, FileExists(path)};
  });
  EXPECT_EQ(run.results, (std::vector<int32_t>{SOUNDRECORDER_DEVICE_OPEN_FAILED, 1, 0}));
}

}  // namespace
}  // namespace quorvel::testing
