#pragma once

// Standard output reaches the library through a relay of the process's own
// (standard_streams_win32.cpp), so the library's failed write says nothing of
// the stream's own fault. The relay notes the system's error when its write
// to the stream fails, for WhyStandardOutputTakesNoMore to give.
void NoteStandardOutputWriteError(unsigned long error);
