// posix.cpp - the native backend of the platform seam: POSIX files, directories and processes,
// and the box lines on stderr. What a user would see or start (boxes, choosers, sounds, tool
// runs) goes through posix_console.cpp for the command line, or the tests' recorder.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix.h"

// Carries out the seam's Win32-shaped file, path and process calls with POSIX ones. PlatOpenFile
// hands out a descriptor cast to a pointer, and the size, read, write, seek and close functions
// turn it back through Fd. Where a failure is recorded, its errno passes through Win32Code into
// the shared lastError; success leaves the old value there, so PlatLastError is meaningful only
// right after a failed call. The Posix functions hold the work that a command-line or test front
// end wraps.
extern char** environ;

static uint32_t lastError;
static int consoleMode;

// Win32 numbering of the errors that the core reports.
static uint32_t Win32Code(int e)
{
    switch (e) {
    case ENOENT: return 2;   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a directory for writing fails with EISDIR; it gets the same code 5 that PlatOpenFile
    // sets itself for one opened for reading.
    case EISDIR: return 5;   // ERROR_ACCESS_DENIED
    case EBADF: return 6;    // ERROR_INVALID_HANDLE
    case ENOMEM: return 8;   // ERROR_NOT_ENOUGH_MEMORY
    case ENOSPC: return 112; // ERROR_DISK_FULL
    case EBUSY:
    case ETXTBSY: return 32; // ERROR_SHARING_VIOLATION
    default: return 31;      // ERROR_GEN_FAILURE
    }
}

void PosixWriteBox(const char* text, const char* caption)
{
    if (consoleMode)
        fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    else
        fprintf(stderr, "[box %s] %s\n", caption ? caption : "", text ? text : "");
}

int PosixConsoleMode() { return consoleMode; }

void PlatSetConsoleMode(int on) { consoleMode = on; }

// The share mode is not enforced by POSIX; tests of sharing run under Wine.
PlatFile PlatOpenFile(const char* path, uint32_t access, uint32_t, uint32_t disposition,
                      uint32_t)
{
    int mode = O_RDONLY;
    if ((access & PLAT_GENERIC_READ) && (access & PLAT_GENERIC_WRITE))
        mode = O_RDWR;
    else if (access & PLAT_GENERIC_WRITE)
        mode = O_WRONLY;
    if (disposition == PLAT_CREATE_ALWAYS) mode |= O_CREAT | O_TRUNC;
    if (disposition == PLAT_OPEN_ALWAYS) mode |= O_CREAT;
    int fd = open(path, mode | O_CLOEXEC, 0644);
    if (fd < 0) {
        lastError = Win32Code(errno);
        return PLAT_NO_FILE;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        lastError = 5;
        return PLAT_NO_FILE;
    }
    return (PlatFile)(intptr_t)fd;
}

// PLAT_NO_FILE becomes -1, which the system calls reject with EBADF, so using it is reported as
// code 6, as for an invalid handle.
static int Fd(PlatFile f) { return f == PLAT_NO_FILE ? -1 : (int)(intptr_t)f; }

uint32_t PlatFileSize(PlatFile f)
{
    struct stat st;
    if (fstat(Fd(f), &st) != 0) {
        lastError = Win32Code(errno);
        return 0xFFFFFFFFu;  // INVALID_FILE_SIZE
    }
    // Keeps the size modulo 2^32: a file of 5368709120 bytes (5 GiB) reports 1073741824.
    return (uint32_t)(uint64_t)st.st_size;
}

int PlatReadFile(PlatFile f, void* buffer, uint32_t count, uint32_t* done)
{
    uint32_t total = 0;
    // read may deliver less than asked, from a pipe for example, so it is repeated until count is
    // reached or the file ends. With 100 asked and 60 left, it gets 60, then 0, and returns
    // success with *done = 60; a caller must compare the counts to notice a short file.
    while (total < count) {
        ssize_t n = read(Fd(f), (char*)buffer + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            lastError = Win32Code(errno);
            if (done) *done = total;
            return 0;
        }
        if (n == 0) break;
        total += (uint32_t)n;
    }
    if (done) *done = total;
    return 1;
}

int PlatWriteFile(PlatFile f, const void* buffer, uint32_t count, uint32_t* done)
{
    uint32_t total = 0;
    while (total < count) {
        ssize_t n = write(Fd(f), (const char*)buffer + total, count - total);
        if (n < 0) {
            // A signal before any byte moved is no failure; total still marks where to go on.
            if (errno == EINTR) continue;
            lastError = Win32Code(errno);
            if (done) *done = total;
            return 0;
        }
        total += (uint32_t)n;
    }
    if (done) *done = total;
    return 1;
}

void PlatSeekStart(PlatFile f)
{
    if (lseek(Fd(f), 0, SEEK_SET) < 0) lastError = Win32Code(errno);
}

int PlatSetEndOfFile(PlatFile f)
{
    off_t at = lseek(Fd(f), 0, SEEK_CUR);
    if (at >= 0 && ftruncate(Fd(f), at) == 0) return 1;
    lastError = Win32Code(errno);
    return 0;
}

void PlatCloseFile(PlatFile f)
{
    if (f != PLAT_NO_FILE) close(Fd(f));
}

uint32_t PlatLastError() { return lastError; }

int PlatDeleteFile(const char* path)
{
    if (unlink(path) == 0 || errno == ENOENT) return 1;
    lastError = Win32Code(errno);
    return 0;
}

uint32_t PosixModulePath(char* buf, uint32_t size, const char* reported)
{
    // Without room for even the terminator, nothing may be written to buf.
    if (size == 0) return 0;
    std::string path = reported ? reported : "";
    if (!reported) {
        char tmp[PATH_MAX + 1];
        ssize_t n = readlink("/proc/self/exe", tmp, PATH_MAX);
        if (n < 0) {
            lastError = Win32Code(errno);
            buf[0] = '\0';
            return 0;
        }
        // readlink adds no terminator, so the length comes from its result.
        path.assign(tmp, (size_t)n);
    }
    // Like GetModuleFileNameA: a path that does not fit is cut and the size returned.
    if (path.size() + 1 > size) {
        // For "/bin/x" and size 5, buf gets "/bin" and the result is 5; with size 7 it fits and
        // the result is 6. A path that fits always returns less than size.
        memcpy(buf, path.data(), size - 1);
        buf[size - 1] = '\0';
        return size;
    }
    memcpy(buf, path.c_str(), path.size() + 1);
    return (uint32_t)path.size();
}

void PlatRemoveFileSpec(char* path)
{
    // "/usr/bin/tool" becomes "/usr/bin", "/tool" becomes "/", and a bare "tool" becomes empty.
    char* slash = strrchr(path, '/');
    if (!slash) {
        path[0] = '\0';
        return;
    }
    if (slash == path)
        path[1] = '\0';  // the root keeps its own separator
    else
        *slash = '\0';
}

int PlatSetCurrentDirectory(const char* dir)
{
    if (chdir(dir) == 0) return 1;
    lastError = Win32Code(errno);
    return 0;
}

int PlatPathExists(const char* name)
{
    // stat follows links, so a link whose target is gone counts as absent.
    struct stat st;
    return stat(name, &st) == 0;
}

int PlatIsReadOnly(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && (st.st_mode & 0222) == 0;
}

int PosixRunTool(const char* tool, const char* const* argv, uint32_t* exitCode)
{
    // The tool is taken from the current directory, as Windows does for a bare name.
    std::string path = std::string("./") + tool;
    // By convention the first argument is the program's name; the null at the end stops the list.
    // The casts only satisfy posix_spawn's signature.
    std::vector<char*> args;
    args.push_back(const_cast<char*>(tool));
    for (const char* const* a = argv; a && *a; ++a) args.push_back(const_cast<char*>(*a));
    args.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads its input meets the end at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error number directly, so errno is not consulted.
        lastError = Win32Code(rc);
        return PLAT_RUN_NOT_STARTED;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return PLAT_RUN_NOT_STARTED;
    }
    if (exitCode) {
        // A tool ended by a signal has no exit code and gets 128 plus the signal number, as shells
        // report it: signal 9 gives 137.
        if (WIFEXITED(status))
            *exitCode = (uint32_t)WEXITSTATUS(status);
        else
            *exitCode = 128u + (uint32_t)WTERMSIG(status);
    }
    return PLAT_RUN_OK;
}

int PlatRunTakesParamsText() { return 0; }
