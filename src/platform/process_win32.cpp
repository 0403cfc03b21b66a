#include "platform/process.h"

#include <windows.h>

#include <cstdio>

namespace quorvel {

void WriteStandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void WriteStandardError(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void KeepLibraryLoaded() {
  static const bool kept = [] {
    static const char anchor = 0;
    HMODULE module = nullptr;
    // Pinned: FreeLibrary no longer unloads it, until the process ends.
    return ::GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&anchor), &module) != 0;
  }();
  (void)kept;
}

// Windows has no fork.
bool RunInForkChild(void (*)()) { return true; }

// Windows delivers no signals to a thread.
HelperThreadSignals::HelperThreadSignals() : previous_mask_{} {}
HelperThreadSignals::~HelperThreadSignals() = default;

bool MayRunOnOneCpuOnly() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0) return false;
  // One bit: a single processor of its group (a process spread over
  // several groups reports 0).
  return process != 0 && (process & (process - 1)) == 0;
}

}  // namespace quorvel
