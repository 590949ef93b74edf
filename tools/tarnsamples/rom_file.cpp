// rom_file.cpp - tarnsamples' ROM file: read whole (locked while a command changes it) and
// replaced atomically by a new file renamed over it, so a failed command leaves it as it was.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "tools/tarnsamples/cli.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// Smallest ROM the window accepts: 1 MiB of cartridge data behind the 512-byte header.
static const long long kMinRomSize = 1049088;

static std::string romPath;     // the ROM as the user named it
static std::string targetPath;  // the file that a write replaces (a symbolic link resolved)
static int romFd = -1;          // held from the load to the end of the command
static struct stat romStat;     // the loaded file's mode and owner, kept on replacement

static int OpenRom(const char* path, bool forWrite)
{
    int flags = (forWrite ? O_RDWR : O_RDONLY) | O_BINARY | O_CLOEXEC;
#ifdef _WIN32
    // A read-only ROM is never written, also where the system would let an administrator.
    DWORD attributes = GetFileAttributesA(path);
    if (forWrite && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    // Like the window, a changing run lets others read the ROM but not write it.
    return _sopen(path, flags, forWrite ? _SH_DENYWR : _SH_DENYNO);
#else
    return open(path, flags);
#endif
}

// Waits for other changing runs on the same ROM. Returns false when the file under the
// name is no longer the one locked (an earlier run has replaced it): open it again then.
static bool LockRom(int fd, const char* path)
{
#ifdef _WIN32
    (void)fd;
    (void)path;
    return true;
#else
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return true;  // no locking on this file system: go on without
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0) return true;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
#endif
}

static std::string ResolvedPath(const char* path)
{
#ifdef _WIN32
    return path;
#else
    // Renaming over a symbolic link would replace the link, not the ROM it names.
    char* real = realpath(path, nullptr);
    if (!real) return path;
    std::string r = real;
    free(real);
    return r;
#endif
}

// The file's length, wider than 32 bits on every system.
static long long FileLength(int fd, const struct stat& st)
{
#ifdef _WIN32
    (void)st;
    return _filelengthi64(fd);
#else
    (void)fd;
    return (long long)st.st_size;
#endif
}

static bool ReadAll(int fd, uint8_t* buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        long n = (long)read(fd, buf + done, (unsigned)(size - done > 0x40000000 ? 0x40000000 : size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file shrank while it was read
            return false;
        }
        done += size_t(n);
    }
    return true;
}

int CliLoadRom(const char* path, bool forWrite)
{
    CliReleaseRom();
    int fd = -1;
    for (int attempt = 0;; attempt++) {
        fd = OpenRom(path, forWrite);
        if (fd < 0) {
            CliError("Invalid ROM path: %s (%s)", path, strerror(errno));
            return 1;
        }
        if (!forWrite || LockRom(fd, path) || attempt == 100) break;
        close(fd);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        CliError("Invalid ROM path: %s (%s)", path, "not a regular file");
        close(fd);
        return 1;
    }
    // The window reads the size as a signed 32-bit number: anything past that is refused too.
    long long length = FileLength(fd, st);
    if (length < kMinRomSize || length > 0x7FFFFFFF) {
        CliError("An unexpanded ROM does not have any vacant banks.\nExpand it and try again.");
        close(fd);
        return 1;
    }
    size_t size = size_t(length);
    uint8_t* block = (uint8_t*)malloc(size);
    if (!block) {
        CliError("Not enough memory for the ROM image (%zu bytes)", size);
        close(fd);
        return 1;
    }
    if (!ReadAll(fd, block, size)) {
        CliError("Cannot read the ROM file %s (%s)", path, strerror(errno));
        free(block);
        close(fd);
        return 1;
    }
    FIOAdoptImage(SPCMGetPPtr(), block, int(size));
    romFd = fd;
    romStat = st;
    romPath = path;
    targetPath = ResolvedPath(path);
    return 0;
}

void CliReleaseRom()
{
    if (romFd >= 0) close(romFd);
    romFd = -1;
}

int CliIsRomFile(const char* path)
{
    struct stat st;
    if (romFd < 0 || stat(path, &st) != 0) return 0;
#ifdef _WIN32
    // No inode numbers here: compare the full names instead.
    char a[MAX_PATH], b[MAX_PATH];
    if (!_fullpath(a, path, sizeof a) || !_fullpath(b, romPath.c_str(), sizeof b)) return 0;
    return _stricmp(a, b) == 0;
#else
    return st.st_dev == romStat.st_dev && st.st_ino == romStat.st_ino;
#endif
}

static bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        size_t chunk = size - done > 0x40000000 ? 0x40000000 : size - done;
        long n = (long)write(fd, data + done, (unsigned)chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

static int SyncFile(int fd)
{
#ifdef _WIN32
    return _commit(fd);
#else
    return fsync(fd);
#endif
}

// Replaces target with the new file tmp in one step.
static bool RenameOver(const char* tmp, const char* target)
{
#ifdef _WIN32
    if (MoveFileExA(tmp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    if (rename(tmp, target) != 0) return false;
    // Make the rename itself durable: sync the directory that holds both names.
    std::string dir = target;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
#endif
}

// Writes data to a new file beside target (a unique name, created exclusively), syncs it,
// gives it keep's mode and owner when keep is set, and renames it over target.
static int WriteReplacing(const char* target, const uint8_t* data, size_t size,
                          const struct stat* keep)
{
    std::string tmp;
    int fd = -1;
    for (int n = 0; n < 1000 && fd < 0; n++) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".tarn-%d-%d.tmp", (int)getpid(), n);
        tmp = std::string(target) + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        CliError("Cannot write %s: cannot create a new file beside it (%s)", target,
                 strerror(errno));
        return 1;
    }
    bool ok = WriteAll(fd, data, size) && SyncFile(fd) == 0;
#ifndef _WIN32
    if (ok && keep) {
        // The owner first: changing it may clear set-id bits that the mode then restores.
        if (fchown(fd, keep->st_uid, keep->st_gid) != 0) {}  // only possible for root
        ok = fchmod(fd, keep->st_mode & 07777) == 0;
    }
#else
    (void)keep;
#endif
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && !RenameOver(tmp.c_str(), target)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        remove(tmp.c_str());
        CliError("Cannot write %s (%s); it is unchanged", target, strerror(err));
        return 1;
    }
    return 0;
}

int CliReplaceRom()
{
    const uint8_t* image = SPCMGetPtr();
    int size = FIOGetROMSize();
    if (!image || size <= 0) {
        CliError("No ROM image to write");
        return 1;
    }
#ifdef _WIN32
    // The held handle denies writers, which would also deny the replacement.
    CliReleaseRom();
#endif
    return WriteReplacing(targetPath.c_str(), image, size_t(size), &romStat);
}

int CliWriteFile(const char* path, const uint8_t* data, size_t size)
{
    return WriteReplacing(ResolvedPath(path).c_str(), data, size, nullptr);
}
