// posix_console.cpp - the native command line's side of the platform seam: boxes become lines
// on stderr, no chooser ever opens, no sound is played, tools run as they are.
#include "platform/posix.h"

int PlatMessageBox(PlatWindow, const char* text, const char* caption, uint32_t)
{
    PosixWriteBox(text, caption);
    return 1;  // IDOK
}

// A terminal has no chooser: every one is cancelled.
int PlatOpenFileDialog(PlatWindow, const char*, char*, uint32_t, uint32_t, uint32_t) { return 0; }

void PlatPlaySound(const char*, uint32_t) {}

int PlatRunHidden(const char* tool, const char*, const char* const* argv, uint32_t* exitCode)
{
    return PosixRunTool(tool, argv, exitCode);
}

uint32_t PlatModulePath(char* buf, uint32_t size) { return PosixModulePath(buf, size, nullptr); }
