#include "system_reason_win32.h"

#include <windows.h>

#include <atomic>
#include <cwctype>

#include "platform/file_streams.h"
#include "system_reason.h"

namespace {

// The system's message for an error, without its closing full stop.
std::string Reason(DWORD error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string reason = n > 0 ? std::string(text, n) : "error " + std::to_string(error);
  ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

constexpr char kFolder[] = "it is a folder";

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens path as the library would, and gives what the system says.
std::string WhyCannotOpen(const std::wstring& path, DWORD access) {
  const HANDLE h =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Reason(::GetLastError());
  ::CloseHandle(h);
  return "";
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
}

}  // namespace

std::string WhySourceCannotOpen(const Argument& source) {
  if (!source.path) return "";
  if (IsFolder(*source.path)) return kFolder;
  return WhyCannotOpen(*source.path, GENERIC_READ);
}

// Windows has no small limit on a process's handles for the source to
// have used up.
std::string WhyDestinationCannotOpen(const Argument& destination, const Argument* /*source*/) {
  if (!destination.path) return "";
  if (IsFolder(*destination.path)) return kFolder;
  if (::GetFileAttributesW(destination.path->c_str()) != INVALID_FILE_ATTRIBUTES) {
    return WhyCannotOpen(*destination.path, GENERIC_WRITE);
  }
  // A new file: its folder has to be there.
  if (::GetFileAttributesW(FolderOf(*destination.path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Reason(::GetLastError());
  }
  return "";
}

namespace {

// ERROR_SUCCESS until the relay's write to standard output fails.
std::atomic<DWORD> standard_output_write_error{ERROR_SUCCESS};

// What a further write to an open file meets. A file's needs a byte, put at
// its end and cut off again; a device (a full one among them) refuses even
// an empty write. A pipe is not written to: one whose reader is there would
// take the byte.
std::string WhyHandleTakesNoMore(HANDLE h) {
  DWORD done = 0;
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
      LARGE_INTEGER size{};
      if (!::GetFileSizeEx(h, &size) || !::SetFilePointerEx(h, size, nullptr, FILE_BEGIN)) {
        return "";
      }
      const char zero = 0;
      if (!::WriteFile(h, &zero, 1, &done, nullptr) || done != 1) return Reason(::GetLastError());
      if (::SetFilePointerEx(h, size, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
      return "";
    }
    case FILE_TYPE_CHAR:
      return ::WriteFile(h, "", 0, &done, nullptr) ? "" : Reason(::GetLastError());
    default: return "";
  }
}

// A named pipe's name: opening it would connect to its server as a client.
bool IsPipeName(const std::wstring& path) {
  if (path.size() < 9 ||
      (path.compare(0, 4, L"\\\\.\\") != 0 && path.compare(0, 4, L"\\\\?\\") != 0)) {
    return false;
  }
  std::wstring device = path.substr(4, 5);
  for (wchar_t& c : device) c = static_cast<wchar_t>(::towlower(c));
  return device == L"pipe\\" || device == L"pipe/";
}

}  // namespace

void NoteStandardOutputWriteError(unsigned long error) {
  DWORD none = ERROR_SUCCESS;
  standard_output_write_error.compare_exchange_strong(
      none, error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
}

std::string WhyDestinationTakesNoMore(const Argument& destination) {
  if (!destination.path) return "";
  const HANDLE h = IsPipeName(*destination.path)
                       ? INVALID_HANDLE_VALUE
                       : ::CreateFileW(destination.path->c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::string reason = WhyHandleTakesNoMore(h);
    ::CloseHandle(h);
    if (!reason.empty()) return reason;
  }
  ULARGE_INTEGER available{};
  if (::GetDiskFreeSpaceExW(FolderOf(*destination.path).c_str(), &available, nullptr, nullptr) &&
      available.QuadPart == 0) {
    return Reason(ERROR_DISK_FULL);
  }
  return "";
}

// What the relay met, if its write failed, or else what the filter's last
// failed write met: standard output is the one destination it had.
std::string WhyStandardOutputTakesNoMore() {
  DWORD error = standard_output_write_error;
  if (error == ERROR_SUCCESS) error = quorvel::LastFailedWriteError();
  return error == ERROR_SUCCESS ? "" : Reason(error);
}
