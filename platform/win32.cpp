// win32.cpp - the Windows backend of the platform seam: the Win32 calls, with exactly the
// records and flags that the program's behaviour is defined by.
#include <windows.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// Passes the seam's calls on to the Win32 API, whose values the flags, access bits and handles
// already have, so they need casts but no translation. Errors stay in the system's own last-error
// value, which PlatLastError reads back. The one state kept here is consoleMode, which turns boxes
// into stderr lines and cancels choosers.
static int consoleMode;

int PlatMessageBox(PlatWindow owner, const char* text, const char* caption, uint32_t flags)
{
    if (consoleMode) {
        fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        return IDOK;
    }
    return MessageBoxA((HWND)owner, text, caption, flags);
}

int PlatOpenFileDialog(PlatWindow owner, const char* filter, char* name, uint32_t nameSize,
                       uint32_t flags, uint32_t structSize)
{
    if (consoleMode) return 0;
    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    // The size comes from the caller and not from sizeof, because it tells the dialog which
    // version of the record it is given; fields not set below stay zero from the memset.
    ofn.lStructSize = structSize;  // 76: OPENFILENAME_SIZE_VERSION_400
    ofn.hwndOwner = (HWND)owner;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 0;
    ofn.lpstrFile = name;
    ofn.nMaxFile = nameSize;
    ofn.Flags = flags;
    return GetOpenFileNameA(&ofn);
}

PlatFile PlatOpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes)
{
    HANDLE h = CreateFileA(path, access, share, NULL, disposition, attributes, NULL);
    return h == INVALID_HANDLE_VALUE ? PLAT_NO_FILE : (PlatFile)h;
}

uint32_t PlatFileSize(PlatFile f) { return GetFileSize((HANDLE)f, NULL); }

int PlatReadFile(PlatFile f, void* buffer, uint32_t count, uint32_t* done)
{
    // With no OVERLAPPED record, ReadFile needs somewhere to put its count, so a local takes it
    // and done may be null. Reading at the end of a file succeeds with a count of 0.
    DWORD n = 0;
    BOOL ok = ReadFile((HANDLE)f, buffer, count, &n, NULL);
    if (done) *done = n;
    return ok;
}

int PlatWriteFile(PlatFile f, const void* buffer, uint32_t count, uint32_t* done)
{
    DWORD n = 0;
    BOOL ok = WriteFile((HANDLE)f, buffer, count, &n, NULL);
    if (done) *done = n;
    return ok;
}

void PlatSeekStart(PlatFile f) { SetFilePointer((HANDLE)f, 0, NULL, FILE_BEGIN); }

int PlatSetEndOfFile(PlatFile f) { return SetEndOfFile((HANDLE)f); }

void PlatCloseFile(PlatFile f)
{
    if (f != PLAT_NO_FILE) CloseHandle((HANDLE)f);
}

// The value belongs to the calling thread and later API calls may overwrite it, so it must be
// asked for straight after the failure.
uint32_t PlatLastError() { return GetLastError(); }

int PlatDeleteFile(const char* path)
{
    if (DeleteFileA(path)) return 1;
    // A file or folder that is already missing counts as deleted; any other error returns 0 and
    // can still be read through PlatLastError.
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

uint32_t PlatModulePath(char* buf, uint32_t size) { return GetModuleFileNameA(NULL, buf, size); }

void PlatRemoveFileSpec(char* path) { PathRemoveFileSpecA(path); }

int PlatSetCurrentDirectory(const char* dir) { return SetCurrentDirectoryA(dir); }

int PlatPathExists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

int PlatIsReadOnly(const char* name)
{
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

int PlatRunHidden(const char* tool, const char* params, const char* const*, uint32_t* exitCode)
{
    SHELLEXECUTEINFOA sei;
    memset(&sei, 0, sizeof sei);
    sei.cbSize = 60;  // the record's size in the 32-bit layout
    // Without this flag no process handle comes back, and there would be nothing to wait on. The
    // handle is then ours to close.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.hwnd = NULL;
    sei.lpVerb = "open";
    sei.lpFile = tool;
    sei.lpParameters = params;
    sei.lpDirectory = NULL;
    sei.nShow = SW_HIDE;
    // ShellExecuteExA can succeed without starting a new process; with no handle there is no exit
    // code to fetch, so that too counts as not started.
    if (!ShellExecuteExA(&sei) || !sei.hProcess) return PLAT_RUN_NOT_STARTED;
    WaitForSingleObject(sei.hProcess, INFINITE);
    DWORD code = 0;
    // An exit code that cannot be read becomes all ones, so it is not taken for a tool's 0.
    if (!GetExitCodeProcess(sei.hProcess, &code)) code = 0xFFFFFFFFu;
    CloseHandle(sei.hProcess);
    if (exitCode) *exitCode = code;
    return PLAT_RUN_OK;
}

// ShellExecuteExA takes the parameters as one text, so PlatRunHidden ignores argv here and the
// quoting in params decides how they are split.
int PlatRunTakesParamsText() { return 1; }

void PlatPlaySound(const char* wavPath, uint32_t flags) { PlaySoundA(wavPath, NULL, flags); }

void PlatSetConsoleMode(int on) { consoleMode = on; }
