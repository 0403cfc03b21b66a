// The DLL's entry point. Only a process-exit detach matters: by then Windows
// has ended every other thread, so a recording still running cannot be
// stopped as Stop would (it would wait for a capture thread that is gone, or
// for a lock such a thread held); the file is finished directly instead.

#include <windows.h>

#include "recorder/sound_recorder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // A null reserved argument is FreeLibrary; once it has recorded, the
  // library is pinned and never sees that with a recording running.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) quorvel::FinishRecordingAtProcessExit();
  return TRUE;
}
