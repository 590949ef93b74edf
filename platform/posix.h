// posix.h - the services of the native backend (posix.cpp) that its two user sides share:
// posix_console.cpp for the command line, and the recorder posix_test.cpp for the tests.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// Writes a box to stderr: "Caption: text" in console mode, "[box Caption] text" otherwise.
void PosixWriteBox(const char* text, const char* caption);
// Non-zero in console mode (PlatSetConsoleMode).
int PosixConsoleMode();
// Runs tool from the current directory with the argument vector argv (null-ended), with no
// input, and waits for it, as PlatRunHidden does.
int PosixRunTool(const char* tool, const char* const* argv, uint32_t* exitCode);
// Puts reported, or when it is null the running executable's real path, into buf as
// PlatModulePath does (a path that does not fit is cut and size returned).
uint32_t PosixModulePath(char* buf, uint32_t size, const char* reported);
