// posix_files.cpp - the POSIX side of the tools' whole-file operations: holding and locking
// a file, telling files apart by device and inode, and the durable rename that keeps modes.
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>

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

// Waits for other changing runs on the same file. False when the file under the name is no
// longer the one locked (an earlier run has replaced it): open it again then.
static bool LockNamed(int fd, const char* path)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return true;  // no locking on this file system: go on without
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0) return true;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int PlatHoldFile(const char* path, int forWrite, PlatHeldFile* held)
{
    PlatReleaseFile(held);
    int fd = -1;
    for (int attempt = 0;; attempt++) {
        fd = open(path, (forWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return -1;
        if (!forWrite || LockNamed(fd, path) || attempt == 100) break;
        close(fd);
    }
    *held = PlatHeldFile();
    struct stat st;
    if (fstat(fd, &st) == 0) FromStatus(st, held);
    held->fd = fd;
    held->name = path;
    held->target = PlatReplaceTarget(path);
    return 0;
}

int PlatIsHeldFile(const PlatHeldFile* held, const char* path)
{
    struct stat st;
    if (held->fd < 0 || stat(path, &st) != 0) return 0;
    return uint64_t(st.st_dev) == held->device && uint64_t(st.st_ino) == held->inode;
}

int PlatReplaceHeld(PlatHeldFile* held, const void* data, size_t size)
{
    // The lock stays held until the new file has taken the old one's place.
    return FilesReplace(held->target.c_str(), data, size, held, 1);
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

int FilesRenameOver(const char* from, const char* to)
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
