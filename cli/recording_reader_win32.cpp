/*
 * Reads a growing file through one handle that the reader owns. Open() accepts only disk files
 * that are not directories, Size() asks the system on each call, and ReadAt() carries its own
 * position, so reads can come in any order.
 */
#include <windows.h>

#include "recording_reader.h"

struct RecordingReader::State {
  HANDLE file;
};

RecordingReader::RecordingReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordingReader::RecordingReader(RecordingReader&& other) noexcept = default;

RecordingReader::~RecordingReader() {
  // Moving a reader empties its state, which keeps the handle from being closed twice.
  if (state_ != nullptr) ::CloseHandle(state_->file);
}

// By the wide name the library was given. Every sharing mode, so the
// library's own writes and its closing and renaming are never in the way.
std::optional<RecordingReader> RecordingReader::Open(const Argument& name) {
  if (!name.path) return std::nullopt;
  const HANDLE file = ::CreateFileW(name.path->c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and character devices can be opened by name too; they fail the disk test.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    return std::nullopt;
  }
  return RecordingReader(std::make_unique<State>(State{file}));
}

std::optional<uint64_t> RecordingReader::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(state_->file, &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool RecordingReader::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) const {
  OVERLAPPED at{};
  // The 64-bit offset travels as two 32-bit halves. The handle was opened without the overlapped
  // flag, so the call returns only when the read is done.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ::ReadFile(state_->file, out, static_cast<DWORD>(n), &got, &at) && got == n;
}
