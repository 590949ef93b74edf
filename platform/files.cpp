// files.cpp - the tools' whole-file operations that read and work the same on every system:
// whole reads, the lock on a file its path still names, and the replacement by a new file
// written beside the target, synced and renamed over it, with the sweep of the new files that
// killed runs left behind.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/files_os.h"

// The name of a new file beside its target: the target's name, then the writer's process
// id and a number that makes the name unique. A killed writer leaves this name behind.
static const char kNewFileSuffix[] = ".tarn-%ld-%ld.tmp";

// The C runtime counts a read or a write in an unsigned int: one call moves at most 1 GiB.
static const size_t kMaxCall = 0x40000000;

// One read of at most kMaxCall bytes, repeated when a signal interrupts it: the count read
// (0 at the end of the file), or -1 on failure.
static long ReadSome(int fd, void* buffer, size_t count)
{
    for (;;) {
        long n = (long)read(fd, buffer, (unsigned)(count > kMaxCall ? kMaxCall : count));
        if (n >= 0 || errno != EINTR) return n;
    }
}

int PlatReadHeld(PlatHeldFile* held, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        long n = ReadSome(held->fd, (uint8_t*)buffer + done, size - done);
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file shrank while it was read
            return -1;
        }
        done += size_t(n);
    }
    return 0;
}

int PlatReadWholeFile(const char* path, std::vector<uint8_t>& data, size_t limit)
{
    data.clear();
    int result = PLAT_READ_OK;
    int fd = FilesOpenRegular(path, &result);
    if (fd < 0) return result;
    long long length = FilesLength(fd);
    if (length > 0 && (unsigned long long)length > limit) {
        close(fd);
        return PLAT_READ_TOO_LARGE;
    }
    uint8_t chunk[65536];
    long n = 0;
    try {
        if (length > 0) data.reserve(size_t(length));
        // One byte past the limit is read to tell a file that grew past it while it was read.
        while (data.size() <= limit) {
            size_t left = limit - data.size();
            n = ReadSome(fd, chunk, left < sizeof chunk ? left + 1 : sizeof chunk);
            if (n <= 0) break;
            data.insert(data.end(), chunk, chunk + n);
        }
    } catch (const std::bad_alloc&) {
        close(fd);
        std::vector<uint8_t>().swap(data);
        return PLAT_READ_NO_MEMORY;
    }
    close(fd);
    if (n < 0) return PLAT_READ_FAILED;
    if (data.size() > limit) {
        data.clear();
        return PLAT_READ_TOO_LARGE;
    }
    return PLAT_READ_OK;
}

int PlatCanRead(const char* path)
{
    int result = PLAT_READ_OK;
    int fd = FilesOpenRegular(path, &result);
    if (fd >= 0) close(fd);
    return result;
}

std::string PlatReadProblem(int result, size_t limit)
{
    char text[96];
    switch (result) {
    case PLAT_READ_NOT_OPENED: return strerror(errno);
    case PLAT_READ_NOT_REGULAR: return "not a regular file";
    case PLAT_READ_NO_MEMORY: return "not enough memory";
    case PLAT_READ_TOO_LARGE:
        snprintf(text, sizeof text, "larger than the limit of %llu bytes", (unsigned long long)limit);
        return text;
    }
    return "read error";
}

void PlatReleaseFile(PlatHeldFile* held)
{
    if (held->fd >= 0) close(held->fd);
    held->fd = -1;
}

static bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        size_t chunk = size - done > kMaxCall ? kMaxCall : size - done;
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

// Parses a decimal number of at most the digits a long holds; the position after it, or
// null when text does not start with a digit.
static const char* ParseNumber(const char* text, long* value)
{
    if (*text < '0' || *text > '9') return nullptr;
    char* end = nullptr;
    errno = 0;
    *value = strtol(text, &end, 10);
    return errno == ERANGE ? nullptr : end;
}

// The writer's process id when name is NAME.tarn-PID-N.tmp exactly as a writer names its new
// file (NAME not empty, the numbers as printed); 0 for any other name.
static long LeftByWriter(const std::string& name)
{
    size_t at = name.rfind(".tarn-");
    if (at == std::string::npos || at == 0) return 0;
    long pid = 0, n = 0;
    const char* p = ParseNumber(name.c_str() + at + 6, &pid);
    if (!p || *p != '-' || !(p = ParseNumber(p + 1, &n))) return 0;
    if (pid <= 0 || pid > INT_MAX) return 0;
    char suffix[64];
    snprintf(suffix, sizeof suffix, kNewFileSuffix, pid, n);
    return name.compare(at, std::string::npos, suffix) == 0 ? pid : 0;
}

// The process id in name when it is the name of a new file that a writer makes beside a
// target whose file name is base; 0 for any other name.
static long NewFileOf(const std::string& name, const std::string& base)
{
    return name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
                   name.compare(base.size(), 6, ".tarn-") == 0
               ? LeftByWriter(name)
               : 0;
}

// Removes the new files that writers left beside target when they were killed before they
// could rename or remove them: only names of that exact form whose process no longer runs and
// whose lock no one holds (a process id of another build's numbering may name no process here).
static void SweepLeftovers(const std::string& target)
{
    std::string folder = FilesFolderOf(target);
    for (const std::string& name : FilesDirectoryNames(folder)) {
        long pid = LeftByWriter(name);
        if (pid && !FilesProcessRuns(pid) && !FilesLockedByOther((folder + name).c_str(), nullptr))
            FilesRemoveRegular(folder + name);
    }
}

bool FilesReplacementUnderway(const std::string& target, long* holder)
{
    std::string folder = FilesFolderOf(target);
    std::string base = target.substr(folder.size());
    for (const std::string& name : FilesDirectoryNames(folder))
        if (NewFileOf(name, base) && FilesLockedByOther((folder + name).c_str(), holder)) return true;
    return false;
}

int FilesLockNamed(PlatFile f, const char* path, long* holder)
{
    if (holder) *holder = 0;
    int r = FilesTakeLock(f, holder);
    if (r != PLAT_LOCKED) return r;
    if (FilesReplacementUnderway(PlatReplaceTarget(path), holder)) {
        FilesDropLock(f);
        return PLAT_LOCK_IN_USE;
    }
    if (!FilesNamesFile(f, path)) {
        FilesDropLock(f);
        return PLAT_LOCK_REPLACED;
    }
    return PLAT_LOCKED;
}

int PlatLockFile(PlatFile f, const char* path, uint32_t* holder)
{
    long pid = 0;
    int r = FilesLockNamed(f, path, &pid);
    if (holder) *holder = uint32_t(pid);
    return r;
}

int PlatIsSameFile(PlatFile f, const char* path)
{
    return f != PLAT_NO_FILE && FilesNamesFile(f, path);
}

int FilesReplace(const char* target, const void* data, size_t size, const PlatHeldFile* keep,
                 PlatHeldFile* release, int sync)
{
    SweepLeftovers(target);
    std::string tmp;
    int fd = -1;
    for (long n = 0; n < 1000 && fd < 0; n++) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, kNewFileSuffix, (long)getpid(), n);
        tmp = std::string(target) + suffix;
        fd = FilesCreateLocked(tmp.c_str());
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return PLAT_REPLACE_NO_NEW_FILE;
    bool ok = WriteAll(fd, (const uint8_t*)data, size) && (!sync || FilesSync(fd) == 0);
    if (ok && keep) ok = FilesKeepMode(fd, *keep) == 0;
    int err = errno;
    // The new file stays open, and so locked, until it has its place: to every build a new
    // file whose lock is held is a replacement under way, never a leftover to sweep.
    if (ok && release) FilesLetGo(release);
    if (ok && FilesRenameOver(tmp.c_str(), target, release != nullptr) != 0) {
        ok = false;
        err = errno;
    }
    // Once renamed, the file is in place with every byte written (synced when asked): the
    // close only lets go of the lock.
    close(fd);
    if (ok) return PLAT_REPLACED;
    remove(tmp.c_str());
    errno = err;
    return PLAT_REPLACE_FAILED;
}

int PlatReplaceFile(const char* path, const void* data, size_t size, int how)
{
    const bool linkItself = (how & PLAT_REPLACE_LINK) && FilesIsLink(path);
    std::string target = (how & PLAT_REPLACE_LINK) ? std::string(path) : PlatReplaceTarget(path);
    // A file that is there keeps its mode; a new one, or one in a link's place, the default.
    PlatHeldFile keep;
    bool exists = !linkItself && FilesDescribe(target.c_str(), &keep) == 0 && keep.regular;
    return FilesReplace(target.c_str(), data, size, exists ? &keep : nullptr, nullptr,
                        how & PLAT_REPLACE_SYNC);
}

int PlatReplaceHeld(PlatHeldFile* held, const void* data, size_t size)
{
    std::string target = held->target;
    return FilesReplace(target.c_str(), data, size, held, held, 1);
}
