// platform.h - the one seam to the operating system: boxes, choosers, files, processes, sound.
// The core (bank/, files/, encoder/) asks the system for everything through these functions;
// win32.cpp makes the Win32 calls, posix.cpp gives the same services natively for tests and tools.
#pragma once
#include <cstddef>
#include <cstdint>

// An owner window, opaque to the core (an HWND on Windows, a tag in tests). Null: no owner.
typedef void* PlatWindow;
// An open file, opaque to the core. PLAT_NO_FILE marks "no file" (INVALID_HANDLE_VALUE).
typedef void* PlatFile;
#define PLAT_NO_FILE ((PlatFile)(intptr_t)-1)

// Message box flags and results with their Win32 values.
enum : uint32_t {
    PLAT_MB_OK = 0x0,
    PLAT_MB_ICONERROR = 0x10,
    PLAT_MB_ICONQUESTION = 0x20,
    PLAT_MB_ICONEXCLAMATION = 0x30,
    PLAT_MB_ICONINFORMATION = 0x40,
};

// File access, share modes, dispositions and attributes with their Win32 values.
enum : uint32_t {
    PLAT_GENERIC_READ = 0x80000000u,
    PLAT_GENERIC_WRITE = 0x40000000u,
    PLAT_FILE_SHARE_READ = 0x1,
    PLAT_FILE_SHARE_WRITE = 0x2,
    PLAT_CREATE_ALWAYS = 2,
    PLAT_OPEN_EXISTING = 3,
    PLAT_FILE_ATTRIBUTE_NORMAL = 0x80,
};

// Chooser flags with their Win32 values.
enum : uint32_t {
    PLAT_OFN_HIDEREADONLY = 0x4,
    PLAT_OFN_FILEMUSTEXIST = 0x1000,
    PLAT_OFN_EXPLORER = 0x80000,
};

// Sound flags with their Win32 values.
enum : uint32_t { PLAT_SND_NOWAIT = 0x2000, PLAT_SND_FILENAME = 0x20000 };

// Shows a modal message box with an OK button; returns the box's result (IDOK = 1).
int PlatMessageBox(PlatWindow owner, const char* text, const char* caption, uint32_t flags);

// Shows the open-file chooser. filter is a list of NUL-terminated strings ended by an empty
// one; name is the caller's buffer of nameSize characters, shown as the initial name and
// filled with the chosen full path. structSize is the record size the chooser is given.
// Returns non-zero when a file was chosen, 0 when cancelled.
int PlatOpenFileDialog(PlatWindow owner, const char* filter, char* name, uint32_t nameSize,
                       uint32_t flags, uint32_t structSize);

// Opens or creates a file; PLAT_NO_FILE on failure (PlatLastError tells why).
PlatFile PlatOpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes);
// The file's size, low 32 bits only (the high part is not asked for).
uint32_t PlatFileSize(PlatFile f);
// One read or write call; non-zero on success, with the byte count in *done.
int PlatReadFile(PlatFile f, void* buffer, uint32_t count, uint32_t* done);
int PlatWriteFile(PlatFile f, const void* buffer, uint32_t count, uint32_t* done);
// Moves the file position to the start (FILE_BEGIN); the outcome is not reported.
void PlatSeekStart(PlatFile f);
void PlatCloseFile(PlatFile f);
// The system's last-error code, in Win32 numbering (5 access denied, 6 invalid handle, ...).
uint32_t PlatLastError();
// Removes a file; non-zero on success or when it did not exist.
int PlatDeleteFile(const char* path);

// Full path of the running executable into buf (size characters, terminator included).
// Returns the length written; a result equal to size means the path did not fit.
uint32_t PlatModulePath(char* buf, uint32_t size);
// Cuts the last element off a path, leaving the directory without a trailing separator.
void PlatRemoveFileSpec(char* path);
// Makes dir the current directory; non-zero on success.
int PlatSetCurrentDirectory(const char* dir);
// Non-zero when a file-system entry of that name exists (a file or a directory).
int PlatPathExists(const char* name);

// Outcome of a tool run.
enum PlatRunResult { PLAT_RUN_OK = 0, PLAT_RUN_NOT_STARTED = 1 };
// Runs a tool from the current directory with its window hidden and waits for it to end,
// without a time limit. params is the command-line text (Windows); argv is the same
// parameters as a vector ending in null (POSIX: passed as they are, never through a shell).
// *exitCode receives the tool's exit code when it ran.
int PlatRunHidden(const char* tool, const char* params, const char* const* argv,
                  uint32_t* exitCode);
// Non-zero when PlatRunHidden hands the tool the params text (Windows), where a parameter
// is kept whole only by double quotes and so must not contain one; 0 when argv is passed.
int PlatRunTakesParamsText();

// Plays a WAV file synchronously (returns when playback has ended).
void PlatPlaySound(const char* wavPath, uint32_t flags);

// Console mode, for the command-line front end: message boxes are written to stderr as
// "Caption: text" lines instead of being shown, and no chooser is ever opened.
void PlatSetConsoleMode(int on);
