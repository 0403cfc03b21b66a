#include "recorder/sound_recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "recorder/recording_format.h"
#include "recorder_result_codes.h"
#include "scripted_stream.h"
#include "wav/byte_order.h"
#include "wav/wav_header.h"
#include "wav_fixture.h"

namespace quorvel {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::StreamScript;

uint32_t RiffSize(const Bytes& file) { return LoadLe32(file.data() + 4); }
uint32_t DataSize(const Bytes& file) { return LoadLe32(file.data() + kDataSizeOffset); }

// Builds the expected header with the recorder's own functions, so a comparison with it shows that
// header and block count agree. The sizes themselves are pinned by the literal numbers in the
// tests.
Bytes HeaderFor(uint32_t blocks) {
  const WavHeaderBytes h = SerializeWavHeader(RecordingHeader(blocks));
  return Bytes(h.begin(), h.end());
}

// The file must hold at least 44 bytes, so callers check its size first or know that a start has
// succeeded.
Bytes Head(const Bytes& file) { return Bytes(file.begin(), file.begin() + 44); }

class SoundRecorderTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so a recording left open by a failed
  // assertion ends while the device and the folder still exist. With nothing recording, Stop
  // simply returns 0.
  void TearDown() override { testing::StopCode(); }

  std::string Path(const std::string& name = "rec.wav") const { return dir_.Path(name); }
  int32_t Start(const std::string& name = "rec.wav") {
    return testing::StartCode(Path(name).c_str());
  }

  testing::TempDir dir_;
  StreamScript device_;
};

TEST_F(SoundRecorderTest, StartThenStopLeavesAnEmptyRecording) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  EXPECT_EQ(device_.format().samples_per_second, 8000u);
  EXPECT_EQ(device_.format().channels, 1);
  EXPECT_EQ(testing::StopCode(), 0);
  const Bytes file = ReadFile(Path());
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(RiffSize(file), 36u);
  EXPECT_EQ(DataSize(file), 0u);
  EXPECT_EQ(file, HeaderFor(0));
  EXPECT_EQ(device_.closes(), 1);
}

TEST_F(SoundRecorderTest, EachCompletionAppendsOneBlock) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  ASSERT_TRUE(device_.Complete(0x11));
  // The header is true after every block, not only after Stop.
  EXPECT_EQ(ReadFile(Path()).size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(Head(ReadFile(Path())), HeaderFor(1));
  ASSERT_TRUE(device_.Complete(0x22));
  EXPECT_EQ(Head(ReadFile(Path())), HeaderFor(2));
  EXPECT_EQ(testing::StopCode(), 2);
  const Bytes file = ReadFile(Path());
  ASSERT_EQ(file.size(), 44u + 2 * kRecordingBlockBytes);
  EXPECT_EQ(RiffSize(file), 32036u);
  EXPECT_EQ(DataSize(file), 32000u);
  EXPECT_EQ(file[44], 0x11);
  EXPECT_EQ(file[44 + 15999], 0x11);
  EXPECT_EQ(file[44 + kRecordingBlockBytes], 0x22);
  EXPECT_EQ(file.back(), 0x22);
}

TEST_F(SoundRecorderTest, ASecondRecordingStartsWithAnEmptyHeader) {
  ASSERT_EQ(Start("first.wav"), SOUNDRECORDER_OK);
  device_.Complete(1);
  device_.Complete(2);
  ASSERT_EQ(testing::StopCode(), 2);

  ASSERT_EQ(Start("second.wav"), SOUNDRECORDER_OK);
  // While recording, the placeholder is a true header for 0 blocks, not the
  // previous recording's.
  EXPECT_EQ(ReadFile(Path("second.wav")), HeaderFor(0));
  device_.Complete(3);
  EXPECT_EQ(Head(ReadFile(Path("second.wav"))), HeaderFor(1));
  EXPECT_EQ(testing::StopCode(), 1);
  EXPECT_EQ(Head(ReadFile(Path("second.wav"))), HeaderFor(1));
  EXPECT_EQ(ReadFile(Path("first.wav")).size(), 44u + 2 * kRecordingBlockBytes);
}

TEST_F(SoundRecorderTest, FailedStartsTouchNothing) {
  struct Case {
    const char* what;
    void (StreamScript::*failure)(bool);  // nullptr: the device works
    const char* name;                     // the destination, in the test's folder
    bool file_there;                      // it exists, with content, beforehand
    int32_t result;
  };
  const std::string folder = Path("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const Case& c : {
           Case{"no device", &StreamScript::FailOpen, "rec.wav", false, 1},
           Case{"no device, file there", &StreamScript::FailOpen, "rec.wav", true, 1},
           Case{"the open throws", &StreamScript::ThrowAtOpen, "rec.wav", false, 1},
           Case{"queue fails", &StreamScript::FailQueue, "rec.wav", false, 2},
           Case{"queue fails, file there", &StreamScript::FailQueue, "rec.wav", true, 2},
           Case{"start fails", &StreamScript::FailStart, "rec.wav", false, 3},
           Case{"start fails, file there", &StreamScript::FailStart, "rec.wav", true, 3},
           Case{"no such folder", nullptr, "missing/rec.wav", false, 4},
           Case{"a folder", nullptr, "folder", false, 4},
       }) {
    SCOPED_TRACE(c.what);
    const std::string path = Path(c.name);
    const Bytes before = {'k', 'e', 'e', 'p'};
    if (c.file_there) testing::WriteFile(path, before);
    if (c.failure != nullptr) (device_.*c.failure)(true);
    const int opens = device_.opens();
    const int closes = device_.closes();
    EXPECT_EQ(Start(c.name), c.result);
    // A device that opened was closed again.
    EXPECT_FALSE(device_.device_open());
    EXPECT_EQ(device_.closes() - closes, device_.opens() - opens - (c.result == 1 ? 1 : 0));
    if (c.file_there) {
      EXPECT_EQ(ReadFile(path), before);
    } else if (std::string(c.name) != "folder") {
      EXPECT_FALSE(testing::FileExists(path));
    }
    EXPECT_EQ(testing::StopCode(), 0);
    if (c.file_there) {
      EXPECT_EQ(ReadFile(path), before);
    }
    if (c.failure != nullptr) (device_.*c.failure)(false);
    ::unlink(path.c_str());
  }
  // The next start is an ordinary one.
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  device_.Complete(7);
  EXPECT_EQ(testing::StopCode(), 1);
  EXPECT_EQ(Head(ReadFile(Path())), HeaderFor(1));
}

TEST_F(SoundRecorderTest, AStartThatThrowsIsResultThreeForTheHost) {
  // Reads no buffer can hold: making the capture's buffers throws, as
  // running out of memory would. The host, in C, gets result 3 and nothing
  // stays open or made.
  StreamScript huge(std::numeric_limits<std::size_t>::max());
  const std::string path = Path();
  const std::wstring wide(path.begin(), path.end());
  EXPECT_EQ(::SoundRecorderStart(wide.c_str()), SOUNDRECORDER_START_FAILED);
  EXPECT_EQ(huge.opens(), 1);
  EXPECT_TRUE(huge.WaitUntilClosed());
  EXPECT_FALSE(testing::FileExists(path));
  EXPECT_EQ(::SoundRecorderStop(), 0);
}

TEST_F(SoundRecorderTest, UnusablePathOpensNothing) {
  EXPECT_EQ(testing::StartCode(nullptr), SOUNDRECORDER_BAD_PATH);
  // The path is refused before the device is touched.
  EXPECT_EQ(device_.opens(), 0);
  EXPECT_EQ(testing::StopCode(), 0);
}

TEST_F(SoundRecorderTest, StartWhileRecordingLeavesTheRecordingAlone) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  device_.Complete(1);
  EXPECT_EQ(Start("other.wav"), SOUNDRECORDER_ALREADY_RECORDING);
  EXPECT_FALSE(testing::FileExists(Path("other.wav")));
  EXPECT_EQ(device_.opens(), 1);
  device_.Complete(2);
  EXPECT_EQ(testing::StopCode(), 2);
  EXPECT_EQ(ReadFile(Path()).size(), 44u + 2 * kRecordingBlockBytes);
}

TEST_F(SoundRecorderTest, BlockCutShortByStopEndsInSilence) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  device_.Complete(0xAA);
  device_.AvailableAtStop(Bytes(1000, 0x55));
  EXPECT_EQ(testing::StopCode(), 2);
  const Bytes file = ReadFile(Path());
  ASSERT_EQ(file.size(), 44u + 2 * kRecordingBlockBytes);
  const auto second = file.begin() + 44 + kRecordingBlockBytes;
  EXPECT_TRUE(std::all_of(second, second + 1000, [](uint8_t b) { return b == 0x55; }));
  EXPECT_TRUE(std::all_of(second + 1000, file.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(SoundRecorderTest, BlocksPastTheSizeLimitAreNotWritten) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  SetRecordedBlockCountForTesting(kMaxRecordingBlocks - 1);
  // Capture goes on: each block is read and handled, only not written.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(device_.Complete(static_cast<uint8_t>(i + 1)));
  EXPECT_EQ(testing::StopCode(), kMaxRecordingBlocks);
  const Bytes file = ReadFile(Path());
  EXPECT_EQ(file.size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(DataSize(file), 4294960000u);
  EXPECT_EQ(RiffSize(file), 4294960036u);
}

TEST_F(SoundRecorderTest, NoRoomForTheHeaderIsResultFour) {
  // On Linux /dev/full can be opened, but writes to it fail for lack of space. The failure
  // therefore comes from writing the header, not from opening the file.
  EXPECT_EQ(testing::StartCode("/dev/full"), SOUNDRECORDER_BAD_PATH);
  EXPECT_FALSE(device_.device_open());
  EXPECT_EQ(testing::StopCode(), 0);
}

TEST_F(SoundRecorderTest, NoRoomForANewFilesHeaderLeavesNoFile) {
  // The file may hold 20 bytes: its 44-byte header does not fit.
  const std::string path = Path("small.wav");
  const testing::FreshRun run = testing::RunInFreshProcess([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20, 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::vector<int32_t>{-100};
    return std::vector<int32_t>{testing::StartCode(path.c_str()), testing::StopCode()};
  });
  EXPECT_EQ(run.results, (std::vector<int32_t>{SOUNDRECORDER_BAD_PATH, 0}));
  EXPECT_FALSE(testing::FileExists(path)) << "an empty file was left";
}

// A new file is made where no one sees it and appears with its header: a
// start killed while it waits for its device leaves nothing under the name.
TEST_F(SoundRecorderTest, ANewFileAppearsOnlyWithItsHeader) {
  const std::string path = Path("new.wav");
  device_.SilentAtStart(true);
  auto started = std::async(std::launch::async, [&] { return testing::StartCode(path.c_str()); });
  while (device_.opens() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(testing::FileExists(path)) << "the file showed before its header";
  device_.Feed(Bytes(1600, 0x21));
  ASSERT_EQ(started.get(), SOUNDRECORDER_OK);
  EXPECT_EQ(ReadFile(path), HeaderFor(0));

  const std::string killed = Path("killed.wav");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::StartCode(killed.c_str());  // the device never delivers
    std::_Exit(0);
  }
  // The child waits up to 5 s for its device, with its file open.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(testing::FileExists(killed));
}

TEST_F(SoundRecorderTest, ADeviceThatNeverDeliversIsNoDevice) {
  device_.SetOpenDeadline(std::chrono::milliseconds(300));
  device_.SilentAtStart(true);
  const Bytes before = {'k', 'e', 'e', 'p'};
  testing::WriteFile(Path("there.wav"), before);
  EXPECT_EQ(Start("there.wav"), SOUNDRECORDER_DEVICE_OPEN_FAILED);
  EXPECT_EQ(ReadFile(Path("there.wav")), before);
  EXPECT_EQ(Start("new.wav"), SOUNDRECORDER_DEVICE_OPEN_FAILED);
  EXPECT_FALSE(testing::FileExists(Path("new.wav")));
  EXPECT_FALSE(device_.device_open());
  EXPECT_EQ(testing::StopCode(), 0);
}

// The deadline is 5 s: a device that opens, or first delivers, after 4 s is
// waited for.
TEST_F(SoundRecorderTest, AStartWaitsFiveSecondsForItsDevice) {
  for (const bool held_open : {true, false}) {
    SCOPED_TRACE(held_open ? "the open comes back late" : "the first period comes late");
    if (held_open) {
      device_.HoldOpen();
    } else {
      device_.SilentAtStart(true);
    }
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::seconds(4));
      if (held_open) {
        device_.ReleaseOpen();
      } else {
        device_.Feed(Bytes(1600, 0x22));
      }
    });
    EXPECT_EQ(Start(), SOUNDRECORDER_OK);
    late.join();
    device_.SilentAtStart(false);
    // What came first is the recording's: a second begun, completed at Stop.
    EXPECT_EQ(testing::StopCode(), held_open ? 0 : 1);
  }
}

// Opening the destination waits, within the start's deadline, for a FIFO to
// get its reader, and holds nothing meanwhile: other calls answer at once,
// and the device is opened only once the file is, so the audio begins when
// the recording does.
TEST_F(SoundRecorderTest, AFifoIsWaitedForWithinTheDeadlineHoldingNothing) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  device_.SetOpenDeadline(std::chrono::seconds(60));
  auto started = std::async(std::launch::async, [&] { return testing::StartCode(fifo.c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto others = std::async(std::launch::async, [] {
    return std::vector<int32_t>{testing::StartCode(nullptr), testing::StopCode()};
  });
  // Liveness, not speed: calls that waited for the start would only come
  // back once the FIFO has its reader.
  const bool answered = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_EQ(device_.opens(), 0) << "the device was opened before the file";
  Bytes got;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    uint8_t piece[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, piece, sizeof piece)) > 0;) {
      got.insert(got.end(), piece, piece + n);
    }
    if (fd >= 0) ::close(fd);
  });
  ASSERT_TRUE(answered) << "Start(NULL) and Stop waited for the start";
  EXPECT_EQ(others.get(), (std::vector<int32_t>{SOUNDRECORDER_ALREADY_RECORDING, 0}));
  ASSERT_EQ(started.get(), SOUNDRECORDER_OK);
  EXPECT_EQ(device_.opens(), 1);
  device_.Complete(0x23);
  EXPECT_EQ(testing::StopCode(), 1);
  reader.join();
  EXPECT_EQ(got.size(), 44u + kRecordingBlockBytes);

  // With no reader at all, the start gives up at its deadline.
  device_.SetOpenDeadline(std::chrono::milliseconds(300));
  auto given_up = std::async(std::launch::async, [&] { return testing::StartCode(fifo.c_str()); });
  const bool came_back = given_up.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!came_back) ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(came_back) << "Start waited for a reader";
  EXPECT_EQ(given_up.get(), SOUNDRECORDER_BAD_PATH);
  EXPECT_EQ(device_.opens(), 1);
}

// A file that another recording holds (its advisory lock) is refused before
// anything in it is cut.
TEST_F(SoundRecorderTest, AFileAnotherRecordingHoldsIsRefused) {
  const std::string path = Path("held.wav");
  const Bytes before = {'h', 'e', 'l', 'd'};
  testing::WriteFile(path, before);
  const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Start("held.wav"), SOUNDRECORDER_FILE_IN_USE);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(device_.opens(), 0);
  ::close(holder);
  // A recording holds its file the same way while it runs.
  ASSERT_EQ(Start("held.wav"), SOUNDRECORDER_OK);
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  EXPECT_EQ(testing::StopCode(), 0);
}

TEST_F(SoundRecorderTest, FailedBlockIsCutOffAndNothingFollowsIt) {
  const std::string path = Path();
  const testing::FreshRun run = testing::RunInFreshProcess([&] {
    // Room for the header and one block and a half: the second block is
    // written in part, then the disk is full.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {44 + 24000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<int32_t> results = {testing::StartCode(path.c_str())};
    device_.Complete(1);
    device_.Complete(2);
    // Before Stop the file already holds only what its header counts.
    const Bytes file = ReadFile(path);
    results.push_back(static_cast<int32_t>(file.size()));
    results.push_back(static_cast<int32_t>(LoadLe32(file.data() + kDataSizeOffset)));
    // The host learns of it while the recording is open, not only at Stop.
    results.push_back(testing::StartCode(nullptr));
    device_.Complete(3);
    results.push_back(testing::StartCode(nullptr));
    results.push_back(testing::StopCode());
    return results;
  });
  constexpr auto kBlockSize = static_cast<int32_t>(kRecordingBlockBytes);
  EXPECT_EQ(run.results, (std::vector<int32_t>{SOUNDRECORDER_OK, 44 + kBlockSize, kBlockSize,
                                               SOUNDRECORDER_WRITE_LOST, SOUNDRECORDER_WRITE_LOST,
                                               SOUNDRECORDER_WRITE_FAILED}));
  const Bytes file = ReadFile(path);
  EXPECT_EQ(file.size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(Head(file), HeaderFor(1));
}

TEST_F(SoundRecorderTest, ALostDeviceEndsTheRecording) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  EXPECT_EQ(testing::StartCode(nullptr), SOUNDRECORDER_ALREADY_RECORDING);
  device_.Complete(1);
  device_.Lose();
  // A start, with or without a name, only says so.
  EXPECT_EQ(testing::StartCode(nullptr), SOUNDRECORDER_CAPTURE_LOST);
  EXPECT_EQ(Start("other.wav"), SOUNDRECORDER_CAPTURE_LOST);
  EXPECT_FALSE(testing::FileExists(Path("other.wav")));
  EXPECT_EQ(testing::StopCode(), 1);
  EXPECT_EQ(ReadFile(Path()).size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(Head(ReadFile(Path())), HeaderFor(1));
  // The next recording starts afresh.
  ASSERT_EQ(Start("next.wav"), SOUNDRECORDER_OK);
  EXPECT_EQ(testing::StartCode(nullptr), SOUNDRECORDER_ALREADY_RECORDING);
  EXPECT_EQ(testing::StopCode(), 0);
}

TEST_F(SoundRecorderTest, ADeviceThatWillNotStopIsReportedWithATrueFile) {
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  device_.Complete(1);
  device_.Complete(2);
  device_.HangAtStop();
  EXPECT_EQ(testing::StopCode(), SOUNDRECORDER_DEVICE_HUNG);
  // The device left behind keeps its stream until it comes back.
  EXPECT_TRUE(device_.device_open());
  device_.Release();
  EXPECT_TRUE(device_.WaitUntilClosed());
  EXPECT_EQ(ReadFile(Path()).size(), 44u + 2 * kRecordingBlockBytes);
  EXPECT_EQ(Head(ReadFile(Path())), HeaderFor(2));
  EXPECT_EQ(testing::StopCode(), 0);
}

TEST_F(SoundRecorderTest, APipeGetsAStreamingWavAndStopCountsItsBlocks) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes got;
  std::thread reader([&] {  // until the recorder closes it
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    uint8_t piece[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, piece, sizeof piece)) > 0;) {
      got.insert(got.end(), piece, piece + n);
    }
    if (fd >= 0) ::close(fd);
  });
  ASSERT_EQ(testing::StartCode(fifo.c_str()), SOUNDRECORDER_OK);
  device_.Complete(0x31);
  device_.Complete(0x32);
  EXPECT_EQ(testing::StopCode(), 2);
  reader.join();
  ASSERT_EQ(got.size(), 44u + 2 * kRecordingBlockBytes);
  // Sizes unknown, as a stream's header says; everything else as a file's.
  Bytes expected = HeaderFor(0);
  StoreLe32(expected.data() + 4, 0xFFFFFFFF);
  StoreLe32(expected.data() + kDataSizeOffset, 0xFFFFFFFF);
  EXPECT_EQ(Head(got), expected);
  EXPECT_EQ(got[44], 0x31);
  EXPECT_EQ(got.back(), 0x32);
}

TEST_F(SoundRecorderTest, ExitWithARecordingRunningCompletesIt) {
  const std::string path = Path();
  testing::RunInFreshProcess([&]() -> std::vector<int32_t> {
    if (testing::StartCode(path.c_str()) != SOUNDRECORDER_OK) std::_Exit(3);
    device_.Complete(9);
    std::exit(0);  // no Stop
  });
  const Bytes file = ReadFile(path);
  EXPECT_EQ(file.size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(Head(file), HeaderFor(1));
}

TEST_F(SoundRecorderTest, StopRacingCompletionsKeepsHeaderAndFileInStep) {
  // Completions arrive back to back until the device stops, so Stop lands
  // at every point of a completion: before, during and after its write.
  for (int round = 0; round < 1000; ++round) {
    ASSERT_EQ(Start(), SOUNDRECORDER_OK);
    device_.Stream();
    if (round % 4 == 1) std::this_thread::yield();
    if (round % 4 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (round % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int32_t blocks = testing::StopCode();
    ASSERT_GE(blocks, 0) << "round " << round;
    const Bytes file = ReadFile(Path());
    ASSERT_EQ(file.size(), 44u + kRecordingBlockBytes * static_cast<uint32_t>(blocks))
        << "round " << round;
    ASSERT_EQ(Head(file), HeaderFor(static_cast<uint32_t>(blocks))) << "round " << round;
  }
}

TEST_F(SoundRecorderTest, AWriteThatDoesNotComeBackIsGivenUpAtStop) {
  // A pipe whose reader takes the header and then stops reading: the first
  // block's write blocks, and Stop must still come back, saying so.
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader's end is open before the recorder's, so the pipe can be made
  // the smallest (one block fills it) while it is still empty: a pipe that
  // already holds more than the new size refuses it, and the block's write
  // would then never block.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fcntl(fd, F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);  // reads block from here on
  const int started = testing::StartCode(fifo.c_str());
  if (started != SOUNDRECORDER_OK) ::close(fd);
  ASSERT_EQ(started, SOUNDRECORDER_OK);
  std::promise<void> drain;
  Bytes got;
  std::thread reader([&, drain_now = drain.get_future()] {
    uint8_t piece[4096];
    for (ssize_t n; got.size() < 44 && (n = ::read(fd, piece, 44 - got.size())) > 0;) {
      got.insert(got.end(), piece, piece + n);
    }
    drain_now.wait();
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;)
      got.insert(got.end(), piece, piece + n);
    ::close(fd);
  });
  device_.Feed(Bytes(kRecordingBlockBytes, 0x41));
  auto stopped = std::async(std::launch::async, [] { return testing::StopCode(); });
  // Liveness, not speed: a Stop that waited for the write would only come
  // back once the reader reads again.
  const bool came_back = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  drain.set_value();
  reader.join();
  ASSERT_TRUE(came_back) << "Stop waited for the write";
  EXPECT_EQ(stopped.get(), SOUNDRECORDER_WRITE_FAILED);
  // The write given up finishes once the reader reads again, and its writer
  // then closes the pipe: the reader saw the streaming header, the block,
  // and the end.
  ASSERT_EQ(got.size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(LoadLe32(got.data() + kDataSizeOffset), 0xFFFFFFFFu);
  EXPECT_EQ(got.back(), 0x41);
  // The next recording starts as ever.
  ASSERT_EQ(Start(), SOUNDRECORDER_OK);
  ASSERT_TRUE(device_.Complete(0x42));
  EXPECT_EQ(testing::StopCode(), 1);
  EXPECT_EQ(Head(ReadFile(Path())), HeaderFor(1));
}

}  // namespace
}  // namespace quorvel
