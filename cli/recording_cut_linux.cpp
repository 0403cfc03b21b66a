#include <fcntl.h>
#include <unistd.h>

#include "recording_cut.h"
#include "recording_reader.h"

bool CutRecording(const Argument& name, uint32_t blocks) {
  const int fd = ::open(name.text.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const RecordingSizes sizes = RecordingSizesFor(blocks);
  const bool cut =
      ::pwrite(fd, sizes.riff.data(), sizes.riff.size(), kRiffSizeOffset) ==
          static_cast<ssize_t>(sizes.riff.size()) &&
      ::pwrite(fd, sizes.data.data(), sizes.data.size(), kDataSizeOffset) ==
          static_cast<ssize_t>(sizes.data.size()) &&
      ::ftruncate(fd, static_cast<off_t>(kRecordingHeaderBytes + blocks * kRecordingBlockBytes)) ==
          0 &&
      ::fsync(fd) == 0;
  return ::close(fd) == 0 && cut;
}
