/*
 * Finds the always-full device: a fixed path outside Windows, and on Windows a name asked of wine
 * and then tested by opening it.
 */
#include "full_device.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#endif

namespace quorvel::testing {

#if defined(_WIN32)

std::optional<std::string> FullDevicePath() {
  // Only wine's kernel32 has this: the DOS name of a host file, allocated on
  // the process heap.
  using DosName = WCHAR* (*)(const char*);
  const auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  // Windows proper lacks this export, so there is no device to offer.
  if (dos_name == nullptr) return std::nullopt;
  WCHAR* const name = dos_name("/dev/full");
  if (name == nullptr) return std::nullopt;
  const HANDLE device = ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  const bool exists = device != INVALID_HANDLE_VALUE;
  if (exists) ::CloseHandle(device);
  // Converted before the name's memory is freed; the result for a failed open waits until after
  // that, so both outcomes free it.
  const std::u8string utf8 = std::filesystem::path(name).u8string();
  ::HeapFree(::GetProcessHeap(), 0, name);
  if (!exists) return std::nullopt;
  return std::string(utf8.begin(), utf8.end());
}

#else

std::optional<std::string> FullDevicePath() { return "/dev/full"; }

#endif

}  // namespace quorvel::testing
