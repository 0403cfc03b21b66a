#include <windows.h>

#include "platform/cpu_affinity.h"

namespace quorvel {

bool MayRunOnOneCpuOnly() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0) return false;
  // One bit: a single processor of its group (a process spread over
  // several groups reports 0).
  return process != 0 && (process & (process - 1)) == 0;
}

}  // namespace quorvel
