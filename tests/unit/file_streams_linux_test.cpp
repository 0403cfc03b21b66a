#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_streams.h"
#include "wav_fixture.h"

namespace quorvel {
namespace {

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

TEST(FileStreamsTest, ReservationStaysAStepAheadOfTheWrites) {
  // What a call killed part-way leaves on disk is what was written and the
  // step reserved ahead of it, not the whole file's size.
  testing::TempDir dir;
  const std::string path = dir.Path("out.wav");
  bool created = false;
  std::optional<OutputFile> file = OutputFile::OpenUntruncated(path.c_str(), created);
  ASSERT_TRUE(file);
  EXPECT_TRUE(created);
  constexpr uint64_t kWhole = uint64_t{1} << 30;
  file->Reserve(kWhole);
  const std::vector<uint8_t> block(1 << 20, 0x5A);
  constexpr uint64_t kWritten = 3 * (1 << 20);
  for (uint64_t done = 0; done < kWritten; done += block.size()) {
    ASSERT_TRUE(file->Write(block.data(), block.size()));
  }
  const uint64_t allocated = AllocatedBytes(path);
  if (allocated <= kWritten + (1 << 20)) GTEST_SKIP() << "this file system reserves nothing";
  EXPECT_LE(allocated, kWritten + (uint64_t{64} << 20) + (1 << 20));  // at most 64 MiB ahead
  EXPECT_TRUE(file->Close());
  EXPECT_LE(AllocatedBytes(path), kWritten + (1 << 20)) << "the reservation was not given back";
}

TEST(FileStreamsTest, AFileOnAStreamIsTheFileFromWhereTheStreamStands) {
  // A file a host has read 5 bytes of: read by position as the file that
  // starts there, the host's own position left alone, the descriptor open.
  testing::TempDir dir;
  const std::string path = dir.Path("in.bin");
  testing::WriteFile(path, {'s', 'k', 'i', 'p', '-', 'a', 'b', 'c', 'd'});
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  {
    std::optional<InputFile> file = InputFile::FromStream(fd);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), std::optional<uint64_t>(4));
    uint8_t got[8] = {};
    ASSERT_TRUE(file->SeekTo(2));
    EXPECT_EQ(file->Read(got, sizeof got), 2u);
    EXPECT_EQ(std::string(got, got + 2), "cd");
    ASSERT_TRUE(file->SeekTo(0));
    EXPECT_EQ(file->Read(got, 1), 1u);
    EXPECT_EQ(got[0], 'a');
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5) << "the stream's own position moved";
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the stream was closed";
  ::close(fd);
}

TEST(FileStreamsTest, AStreamToWriteIsARegularFileOnlyAtItsStart) {
  // Written from where it stands: a new file at its start can be cut and
  // reserved as a named one; one written to or appending takes what comes
  // after what it holds; a pipe is a pipe. None of them is closed.
  testing::TempDir dir;
  struct Case {
    const char* name;
    int flags;
    bool written_before;
    bool regular;
  };
  for (const Case& c : {Case{"at its start", O_WRONLY | O_CREAT | O_TRUNC, false, true},
                        Case{"written to", O_WRONLY | O_CREAT | O_TRUNC, true, false},
                        Case{"appending", O_WRONLY | O_CREAT | O_APPEND, false, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path(std::string(c.name) + ".bin");
    const int fd = ::open(path.c_str(), c.flags | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (c.written_before) {
      ASSERT_EQ(::write(fd, "held", 4), 4);
    }
    {
      std::optional<OutputFile> file = OutputFile::FromStream(fd);
      ASSERT_TRUE(file);
      EXPECT_EQ(file->IsRegular(), c.regular);
      ASSERT_TRUE(file->TruncateTo(0));
      const uint8_t wav[] = {'R', 'I', 'F', 'F'};
      ASSERT_TRUE(file->Write(wav, sizeof wav));
      EXPECT_TRUE(file->Close());
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the stream was closed";
    ::close(fd);
    const testing::Bytes expected = c.written_before
                                        ? testing::Bytes{'h', 'e', 'l', 'd', 'R', 'I', 'F', 'F'}
                                        : testing::Bytes{'R', 'I', 'F', 'F'};
    EXPECT_EQ(testing::ReadFile(path), expected);
  }
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  {
    std::optional<OutputFile> pipe = OutputFile::FromStream(ends[1]);
    ASSERT_TRUE(pipe);
    EXPECT_FALSE(pipe->IsRegular());
  }
  EXPECT_NE(::fcntl(ends[1], F_GETFD), -1);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace quorvel
