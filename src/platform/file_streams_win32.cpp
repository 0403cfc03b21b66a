#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "platform/file_streams.h"

namespace quorvel {
namespace {

std::atomic<uint32_t> last_failed_write_error{0};

// The most one ReadFile or WriteFile call is asked for: its count is 32-bit.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE AsHandle(NativeFile::Handle h) { return reinterpret_cast<HANDLE>(h); }
NativeFile::Handle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? NativeFile::kNone : reinterpret_cast<NativeFile::Handle>(h);
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

struct Opened {
  NativeFile file;
  FileIdentity identity{};
  bool regular = false;
  bool existed = false;  // OPEN_ALWAYS found the file there
  uint64_t size = 0;
};

// What kind of file opened.file is, its identity and its size; false for a
// folder.
bool Describe(Opened& opened) {
  const HANDLE h = AsHandle(opened.file.get());
  if (::GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) {
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
      opened.identity = {info.dwVolumeSerialNumber,
                         (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
      opened.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    } else {
      // A handle the process was given may answer only the extended
      // queries (as under wine, where it may not know its volume either).
      FILE_STANDARD_INFO standard{};
      FILE_ID_INFO id{};
      if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
          !::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) || standard.Directory) {
        return false;
      }
      uint64_t index = 0;
      std::memcpy(&index, id.FileId.Identifier, sizeof index);
      opened.identity = {id.VolumeSerialNumber, index};
      opened.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    }
    opened.regular = true;
  } else {
    // A pipe or a device has no file index; its handle tells it apart from
    // every other open file.
    opened.identity = {std::numeric_limits<uint64_t>::max(),
                       static_cast<uint64_t>(opened.file.get())};
  }
  return true;
}

// Opens with every sharing mode, so that a source and a destination that are
// one file can both be opened and then be told apart from two files.
std::optional<Opened> OpenHandle(NativePath name, DWORD access, DWORD disposition, DWORD flags) {
  Opened opened;
  opened.file = NativeFile(
      FromHandle(::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr)));
  if (opened.file.get() == NativeFile::kNone) return std::nullopt;
  opened.existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (!Describe(opened)) return std::nullopt;
  return opened;
}

// A handle the host holds open, described as an opened file is; nothing
// for a folder or a handle that is not open. at is where its file pointer
// stands.
std::optional<Opened> DescribeStream(NativeFile::Handle stream, uint64_t& at) {
  const HANDLE h = AsHandle(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return std::nullopt;
  Opened opened;
  opened.file = NativeFile::Borrowed(stream);
  if (!Describe(opened)) return std::nullopt;
  at = 0;
  LARGE_INTEGER zero{}, position{};
  if (opened.regular) {
    if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return std::nullopt;
    at = static_cast<uint64_t>(position.QuadPart);
  }
  return opened;
}

// One ReadFile, positioned when at is given. Returns the count; 0 at the end
// of the file (a pipe whose writer has gone ends too). Sets failed on an
// error.
std::size_t ReadOnce(HANDLE h, const uint64_t* at, uint8_t* out, std::size_t n, bool& failed) {
  DWORD got = 0;
  OVERLAPPED where = at != nullptr ? At(*at) : OVERLAPPED{};
  if (::ReadFile(h, out, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got,
                 at != nullptr ? &where : nullptr)) {
    return got;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) failed = true;
  return 0;
}

}  // namespace

bool NativeFile::CloseHandle(Handle handle) { return ::CloseHandle(AsHandle(handle)) != 0; }

std::optional<InputFile> InputFile::FromStream(NativeFile::Handle stream) {
  uint64_t at = 0;
  std::optional<Opened> opened = DescribeStream(stream, at);
  if (!opened) return std::nullopt;
  if (!opened->regular) return InputFile(std::move(opened->file), opened->identity, std::nullopt);
  const uint64_t start = std::min(at, opened->size);
  return InputFile(std::move(opened->file), opened->identity, opened->size - start, start);
}

std::optional<InputFile> InputFile::Open(NativePath name) {
  std::optional<Opened> opened =
      OpenHandle(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) return std::nullopt;
  std::optional<uint64_t> size;
  if (opened->regular) size = opened->size;
  return InputFile(std::move(opened->file), opened->identity, size);
}

bool InputFile::SeekTo(uint64_t offset) {
  // Regular files are read by position; a pipe cannot go anywhere else.
  if (size_) position_ = offset;
  return position_ == offset;
}

std::size_t InputFile::Read(uint8_t* out, std::size_t n) {
  const HANDLE h = AsHandle(file_.get());
  std::size_t done = 0;
  while (done < n && !failed_) {
    const uint64_t at = start_ + position_ + done;
    const std::size_t got = ReadOnce(h, size_ ? &at : nullptr, out + done, n - done, failed_);
    if (got == 0) break;
    done += got;
  }
  position_ += done;
  return done;
}

std::size_t InputFile::ReadArrived(uint8_t* out, std::size_t n, bool holding) {
  if (size_) return Read(out, n);
  const HANDLE h = AsHandle(file_.get());
  // Once bytes are in hand, only what a pipe holds is read, looked for until
  // the gathering time has passed; anything but a pipe gives what one read
  // gives.
  ULONGLONG deadline = holding ? ::GetTickCount64() + kGatherMilliseconds : 0;
  std::size_t done = 0;
  while (done < n && !failed_) {
    if (deadline != 0) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr)) break;
      if (waiting == 0) {
        if (::GetTickCount64() >= deadline) break;
        ::Sleep(1);
        continue;
      }
    }
    const std::size_t got = ReadOnce(h, nullptr, out + done, n - done, failed_);
    if (got == 0) break;
    done += got;
    if (deadline == 0) deadline = ::GetTickCount64() + kGatherMilliseconds;
  }
  position_ += done;
  return done;
}

std::optional<OutputFile> OutputFile::OpenUntruncated(NativePath name, bool& created) {
  std::optional<Opened> opened = OpenHandle(name, GENERIC_WRITE, OPEN_ALWAYS, 0);
  if (!opened) return std::nullopt;
  created = !opened->existed;
  return OutputFile(std::move(opened->file), opened->identity, opened->regular);
}

std::optional<OutputFile> OutputFile::FromStream(NativeFile::Handle stream) {
  uint64_t at = 0;
  std::optional<Opened> opened = DescribeStream(stream, at);
  if (!opened) return std::nullopt;
  // A file already written to takes the WAV after what it holds.
  return OutputFile(std::move(opened->file), opened->identity, opened->regular && at == 0);
}

// A file on Windows is made under its name; the share mode of the first
// recording's handle is what the system offers against a second one.
std::optional<OutputFile> OutputFile::OpenForRecording(NativePath name,
                                                       std::chrono::steady_clock::time_point,
                                                       bool& created, RecordingOpen& why) {
  std::optional<OutputFile> file = OpenUntruncated(name, created);
  why = file ? RecordingOpen::kOpened : RecordingOpen::kFailed;
  return file;
}

bool OutputFile::Publish(NativePath, bool& name_taken) {
  name_taken = false;
  return true;
}

bool OutputFile::TruncateTo(uint64_t size) {
  if (!regular_) return true;
  const HANDLE h = AsHandle(file_.get());
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(size);
  // A file that is that long already is not cut: a handle the process was
  // given (a standard output redirected to a new file) may not be allowed
  // to, as under wine.
  LARGE_INTEGER now{};
  const bool cut = !::GetFileSizeEx(h, &now) || now.QuadPart != to.QuadPart;
  if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || (cut && !::SetEndOfFile(h))) {
    failed_ = true;
    return false;
  }
  written_ = size;
  return true;
}

// The header's few bytes: cut and written as before on Windows.
bool OutputFile::ReplaceWith(const uint8_t* data, std::size_t n) {
  return TruncateTo(0) && Write(data, n);
}

bool OutputFile::AllocateTo(uint64_t size) {
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(AsHandle(file_.get()), FileAllocationInfo, &allocation,
                                      sizeof allocation) != 0;
}

uint32_t LastFailedWriteError() { return last_failed_write_error.load(); }

bool OutputFile::Write(const uint8_t* data, std::size_t n) {
  const HANDLE h = AsHandle(file_.get());
  if (!failed_) ReserveAheadOf(n);
  while (!failed_ && n > 0) {
    DWORD put = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(std::min(n, kMaxTransfer)), &put, nullptr) ||
        put == 0) {
      // An error (a full disk, a closed pipe), or a device that takes no more.
      const DWORD error =
          put == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : ::GetLastError();
      last_failed_write_error.store(error);
      failed_ = true;
      break;
    }
    data += put;
    n -= put;
    written_ += put;
  }
  return !failed_;
}

bool OutputFile::WriteAt(uint64_t offset, const uint8_t* data, std::size_t n) {
  if (failed_ || offset > written_ || n > written_ - offset) return false;
  const HANDLE h = AsHandle(file_.get());
  while (n > 0) {
    DWORD put = 0;
    OVERLAPPED where = At(offset);
    if (!::WriteFile(h, data, static_cast<DWORD>(std::min(n, kMaxTransfer)), &put, &where) ||
        put == 0) {
      failed_ = true;
      return false;
    }
    data += put;
    n -= put;
    offset += put;
  }
  // A positioned write moves the file pointer; the next Write goes on at the end.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(written_);
  if (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) failed_ = true;
  return !failed_;
}

bool OutputFile::Sync() {
  if (!failed_ && regular_ && !::FlushFileBuffers(AsHandle(file_.get()))) failed_ = true;
  return !failed_;
}

bool OutputFile::Close() {
  // A file left short gives back the space reserved past its end.
  if (written_ < reserved_) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(written_);
    ::SetFileInformationByHandle(AsHandle(file_.get()), FileAllocationInfo, &allocation,
                                 sizeof allocation);
  }
  const bool closed = file_.Close();
  return closed && !failed_;
}

bool RemoveFile(NativePath name) { return ::DeleteFileW(name) != 0; }

}  // namespace quorvel
