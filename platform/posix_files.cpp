// posix_files.cpp - the POSIX side of the tools' whole-file operations: holding a file under
// the lock that every build sees (open-file-description record locks, which conflict with the
// record locks that Wine takes for the Windows builds), telling files apart by device and
// inode, and the durable rename that keeps modes.
#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/files_os.h"

// The kind, length, mode, owner and identity of a file, from its status.
static void FromStatus(const struct stat& st, PlatHeldFile* info)
{
    info->regular = S_ISREG(st.st_mode);
    info->length = (long long)st.st_size;
    info->mode = uint32_t(st.st_mode & 07777);
    info->owner = uint32_t(st.st_uid);
    info->group = uint32_t(st.st_gid);
    info->device = uint64_t(st.st_dev);
    info->inode = uint64_t(st.st_ino);
}

int FilesDescribe(const char* path, PlatHeldFile* info)
{
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    FromStatus(st, info);
    return 0;
}

// Sets (or with F_OFD_GETLK asks about) a record lock of type on [start, start + length).
static int Record(int fd, int cmd, short type, uint32_t start, uint32_t length, struct flock* fl)
{
    *fl = {};
    fl->l_type = type;
    fl->l_whence = SEEK_SET;
    fl->l_start = off_t(start);
    fl->l_len = off_t(length);
    fl->l_pid = 0;  // required of open-file-description locks
    return fcntl(fd, cmd, fl);
}

// The process id that the lock's holder announced, when it is a native process; 0 otherwise.
// A Windows build's holder announces its id in the Windows numbering, which names nothing here.
static long Holder(int fd)
{
    struct flock fl;
    // A read lock conflicts only with write locks: the announcements, never another's query.
    if (Record(fd, F_OFD_GETLK, F_RDLCK, kPidBytesPosix, kPidSpan, &fl) != 0) return 0;
    if (fl.l_type == F_UNLCK || fl.l_start < off_t(kPidBytesPosix)) return 0;
    return long(fl.l_start - off_t(kPidBytesPosix));
}

// Where the file system keeps no locks at all there is nothing to take: PLAT_LOCKED.
int FilesTakeLock(PlatFile f, long* holder)
{
    int fd = int(intptr_t(f));
    struct flock fl;
    if (Record(fd, F_OFD_SETLK, F_WRLCK, kLockByte, 1, &fl) != 0) {
        if (errno != EAGAIN && errno != EACCES) return PLAT_LOCKED;  // no locks here: go on
        if (holder) *holder = Holder(fd);
        return PLAT_LOCK_IN_USE;
    }
    long pid = long(getpid());
    if (pid > 0 && pid < long(kPidSpan)) Record(fd, F_OFD_SETLK, F_WRLCK, kPidBytesPosix + uint32_t(pid), 1, &fl);
    return PLAT_LOCKED;
}

void FilesDropLock(PlatFile f)
{
    int fd = int(intptr_t(f));
    struct flock fl;
    Record(fd, F_OFD_SETLK, F_UNLCK, kLockByte, kPidBytesWindows + kPidSpan - kLockByte, &fl);
}

bool FilesNamesFile(PlatFile f, const char* path)
{
    int fd = int(intptr_t(f));
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int FilesLockedByOther(const char* path, long* holder)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct flock fl;
    bool locked = Record(fd, F_OFD_GETLK, F_WRLCK, kLockByte, 1, &fl) == 0 && fl.l_type != F_UNLCK;
    if (locked && holder) *holder = Holder(fd);
    close(fd);
    return locked;
}

int FilesCreateLocked(const char* path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A new file: no one else can hold its lock yet.
    if (fd >= 0) FilesTakeLock(PlatFile(intptr_t(fd)), nullptr);
    return fd;
}

// The held file stays open over the rename: its lock keeps others out until the new file has
// taken its place.
void FilesLetGo(PlatHeldFile*) {}

int FilesOpenRegular(const char* path, int* result)
{
    // The kind is known before the file is opened: opening a pipe or a device could wait, or
    // do something of its own.
    struct stat st;
    if (stat(path, &st) != 0) {
        *result = PLAT_READ_NOT_OPENED;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *result = PLAT_READ_NOT_REGULAR;
        return -1;
    }
    // Without waiting, should another kind of file have taken the name in the meantime.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *result = PLAT_READ_NOT_OPENED;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *result = PLAT_READ_NOT_REGULAR;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

long long FilesLength(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

static void Pause(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// A file with no write permission bit at all is read-only, as the Windows builds see a
// read-only attribute, whatever rights the process has (root may write anything).
static bool ReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

int PlatHoldFile(const char* path, int how, PlatHeldFile* held)
{
    PlatReleaseFile(held);
    *held = PlatHeldFile();
    const bool forWrite = how & PLAT_HOLD_WRITE;
    for (int attempt = 0;; attempt++) {
        struct stat st;
        if (stat(path, &st) != 0) return PLAT_HOLD_FAILED;
        if (!S_ISREG(st.st_mode)) return PLAT_HOLD_NOT_REGULAR;
        if (forWrite && ReadOnly(st)) return PLAT_HOLD_READ_ONLY;
        int fd = open(path, (forWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (forWrite && (errno == EACCES || errno == EPERM || errno == EROFS) &&
                access(path, R_OK) == 0)
                return PLAT_HOLD_READ_ONLY;
            return PLAT_HOLD_FAILED;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return PLAT_HOLD_NOT_REGULAR;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (forWrite) {
            long holder = 0;
            int r = FilesLockNamed(PlatFile(intptr_t(fd)), path, &holder);
            if (r != PLAT_LOCKED) {
                close(fd);
                if (r == PLAT_LOCK_IN_USE) {
                    if (!(how & PLAT_HOLD_WAIT)) {
                        held->holder = holder;
                        return PLAT_HOLD_IN_USE;
                    }
                    Pause(20);
                }
                // Replaced by a new file: open the name again. Every time round another run has
                // finished its replacement, so a run that does not wait gives up after many.
                if (r == PLAT_LOCK_REPLACED && attempt >= 1000 && !(how & PLAT_HOLD_WAIT)) {
                    held->holder = 0;
                    return PLAT_HOLD_IN_USE;
                }
                continue;
            }
        }
        FromStatus(st, held);
        held->fd = fd;
        held->name = path;
        held->target = PlatReplaceTarget(path);
        return PLAT_HELD;
    }
}

int PlatIsHeldFile(const PlatHeldFile* held, const char* path)
{
    struct stat st;
    if (held->fd < 0 || stat(path, &st) != 0) return 0;
    return uint64_t(st.st_dev) == held->device && uint64_t(st.st_ino) == held->inode;
}

bool FilesIsLink(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

std::string FilesFolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PlatReplaceTarget(const char* path)
{
    // Renaming over a symbolic link would replace the link, not the file it names.
    char* real = realpath(path, nullptr);
    if (!real) return path;
    std::string r = real;
    free(real);
    return r;
}

int FilesSync(int fd) { return fsync(fd); }

int FilesKeepMode(int fd, const PlatHeldFile& keep)
{
    // The owner first: changing it may clear set-id bits that the mode then restores.
    if (fchown(fd, keep.owner, keep.group) != 0) {}  // only possible for root
    return fchmod(fd, keep.mode);
}

// Renaming over an open file is allowed here: nothing to wait for.
int FilesRenameOver(const char* from, const char* to, int)
{
    if (rename(from, to) != 0) return -1;
    // Make the rename itself durable: sync the directory that holds both names.
    std::string folder = FilesFolderOf(to);
    std::string dir = folder.empty() ? "." : folder.size() == 1 ? "/" : folder.substr(0, folder.size() - 1);
    int dfd = open(dir.c_str(), O_RDONLY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int FilesProcessRuns(long pid)
{
    // EPERM: it runs, as another user.
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

std::vector<std::string> FilesDirectoryNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

void FilesRemoveRegular(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}
