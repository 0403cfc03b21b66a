#include <windows.h>

#include "recording_cut.h"
#include "recording_reader.h"

namespace {

bool WriteAt(HANDLE file, uint64_t offset, const std::array<uint8_t, 4>& bytes) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD put = 0;
  return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, &at) &&
         put == bytes.size();
}

}  // namespace

bool CutRecording(const Argument& name, uint32_t blocks) {
  if (!name.path) return false;
  const HANDLE file = ::CreateFileW(name.path->c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const RecordingSizes sizes = RecordingSizesFor(blocks);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(kRecordingHeaderBytes + blocks * kRecordingBlockBytes);
  const bool cut = WriteAt(file, kRiffSizeOffset, sizes.riff) &&
                   WriteAt(file, kDataSizeOffset, sizes.data) &&
                   ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file) &&
                   ::FlushFileBuffers(file);
  return ::CloseHandle(file) && cut;
}
