#include <windows.h>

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

std::string WhyDestinationTakesNoMore(const Argument& destination) {
  if (!destination.path) return "";
  ULARGE_INTEGER available{};
  if (::GetDiskFreeSpaceExW(FolderOf(*destination.path).c_str(), &available, nullptr, nullptr) &&
      available.QuadPart == 0) {
    return Reason(ERROR_DISK_FULL);
  }
  return "";
}

// Standard output reaches the library through a relay of this process, which
// does not tell why its stream took no more.
std::string WhyStandardOutputTakesNoMore() { return ""; }
