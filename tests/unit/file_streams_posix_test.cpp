#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace quorvel
