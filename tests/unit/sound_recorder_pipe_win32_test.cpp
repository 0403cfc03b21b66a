// The recorder on Windows with a named pipe as its destination, on the
// scripted device.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "QuorvelWAVFilterIIR.h"
#include "recorder/recording_format.h"
#include "recorder_result_codes.h"
#include "scripted_stream.h"
#include "served_pipe_win32.h"
#include "wav/byte_order.h"
#include "wav/wav_header.h"
#include "wav_fixture.h"

namespace quorvel {
namespace {

using testing::Bytes;
using testing::ServedPipe;

TEST(SoundRecorderPipeTest, AWriteThatDoesNotComeBackIsGivenUpAtStop) {
  // A pipe whose reader takes the header and then stops reading: the first
  // block's write waits on it (the pipe holds 4 KiB), and Stop must still
  // come back, saying so.
  const testing::TempDir dir;
  testing::StreamScript device;
  std::promise<void> drain;
  std::shared_future<void> drain_now = drain.get_future().share();
  Bytes got;
  std::future<int32_t> stopped;
  bool came_back = false;
  {
    const ServedPipe pipe(
        dir.Path("pipe"), ServedPipe::Direction::kFromClient, [&](ServedPipe& server) {
          uint8_t piece[4096];
          for (std::size_t n; got.size() < 44 && (n = server.Read(piece, 44 - got.size())) > 0;) {
            got.insert(got.end(), piece, piece + n);
          }
          drain_now.wait();
          for (std::size_t n; (n = server.Read(piece, sizeof piece)) > 0;) {
            got.insert(got.end(), piece, piece + n);
          }
        });
    const std::wstring name = testing::Wide(pipe.Name());
    ASSERT_EQ(testing::StartCode(name.c_str()), SOUNDRECORDER_OK);
    device.Feed(Bytes(kRecordingBlockBytes, 0x41));
    stopped = std::async(std::launch::async, [] { return testing::StopCode(); });
    // Liveness, not speed: a Stop that waited for the write would only come
    // back once the reader reads again.
    came_back = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    drain.set_value();
  }  // the reader is done: the writer closed its end
  ASSERT_TRUE(came_back) << "Stop waited for the write";
  EXPECT_EQ(stopped.get(), SOUNDRECORDER_WRITE_FAILED);
  // The write given up finished once the reader read again, and its writer
  // then closed the pipe: the streaming header, the block, and the end.
  ASSERT_EQ(got.size(), 44u + kRecordingBlockBytes);
  EXPECT_EQ(LoadLe32(got.data() + kDataSizeOffset), 0xFFFFFFFFu);
  EXPECT_EQ(got.back(), 0x41);

  // The next recording, into a file, starts as ever.
  const std::wstring file = testing::Wide(dir.Path("next.wav"));
  ASSERT_EQ(testing::StartCode(file.c_str()), SOUNDRECORDER_OK);
  ASSERT_TRUE(device.Complete(0x42));
  EXPECT_EQ(testing::StopCode(), 1);
  EXPECT_EQ(testing::ReadFile(dir.Path("next.wav")).size(), 44u + kRecordingBlockBytes);
}

}  // namespace
}  // namespace quorvel
