// files.cpp - the tools' whole-file operations that read and work the same on every system:
// whole reads, and the replacement by a new file written beside the target, synced and
// renamed over it, with the sweep of the new files that killed runs left behind.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int PlatReadWholeFile(const char* path, std::vector<uint8_t>& data)
{
    data.clear();
    int fd = open(path, O_RDONLY | O_BINARY | O_CLOEXEC);
    if (fd < 0) return PLAT_READ_NOT_OPENED;
    uint8_t chunk[65536];
    long n;
    while ((n = ReadSome(fd, chunk, sizeof chunk)) > 0) data.insert(data.end(), chunk, chunk + n);
    close(fd);
    return n < 0 ? PLAT_READ_FAILED : PLAT_READ_OK;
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

// Removes the new files that writers left beside target when they were killed before they
// could rename or remove them: only names of that exact form whose process no longer runs.
static void SweepLeftovers(const std::string& target)
{
    std::string folder = FilesFolderOf(target);
    for (const std::string& name : FilesDirectoryNames(folder)) {
        long pid = LeftByWriter(name);
        if (pid && !FilesProcessRuns(pid)) FilesRemoveRegular(folder + name);
    }
}

int FilesReplace(const char* target, const void* data, size_t size, const PlatHeldFile* keep,
                 int sync)
{
    SweepLeftovers(target);
    std::string tmp;
    int fd = -1;
    for (long n = 0; n < 1000 && fd < 0; n++) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, kNewFileSuffix, (long)getpid(), n);
        tmp = std::string(target) + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return PLAT_REPLACE_NO_NEW_FILE;
    bool ok = WriteAll(fd, (const uint8_t*)data, size) && (!sync || FilesSync(fd) == 0);
    if (ok && keep) ok = FilesKeepMode(fd, *keep) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && FilesRenameOver(tmp.c_str(), target) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) return PLAT_REPLACED;
    remove(tmp.c_str());
    errno = err;
    return PLAT_REPLACE_FAILED;
}

int PlatReplaceFile(const char* path, const void* data, size_t size, int sync)
{
    std::string target = PlatReplaceTarget(path);
    // A file that is there keeps its mode; a new one gets the default.
    PlatHeldFile keep;
    bool exists = FilesDescribe(target.c_str(), &keep) == 0 && keep.regular;
    return FilesReplace(target.c_str(), data, size, exists ? &keep : nullptr, sync);
}
