// win32_files.cpp - the Windows side of the tools' whole-file operations: share modes in
// place of a lock, full names in place of inodes, and the replacement by MoveFileEx.
#include <windows.h>
#include <share.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files_os.h"

int FilesDescribe(const char* path, PlatHeldFile* info)
{
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    info->regular = S_ISREG(st.st_mode);
    info->length = (long long)st.st_size;
    return 0;
}

int PlatHoldFile(const char* path, int forWrite, PlatHeldFile* held)
{
    PlatReleaseFile(held);
    // A read-only file is never written, also where the system would let an administrator.
    DWORD attributes = GetFileAttributesA(path);
    if (forWrite && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    // Like the window, a changing run lets others read the file but not write it: the share
    // mode keeps other changing runs out, so no lock is taken besides.
    int flags = (forWrite ? O_RDWR : O_RDONLY) | O_BINARY | O_CLOEXEC;
    int fd = _sopen(path, flags, forWrite ? _SH_DENYWR : _SH_DENYNO);
    if (fd < 0) return -1;
    *held = PlatHeldFile();
    struct stat st;
    if (fstat(fd, &st) == 0) held->regular = S_ISREG(st.st_mode);
    held->length = _filelengthi64(fd);
    held->fd = fd;
    held->name = path;
    held->target = path;
    return 0;
}

int PlatIsHeldFile(const PlatHeldFile* held, const char* path)
{
    struct stat st;
    if (held->fd < 0 || stat(path, &st) != 0) return 0;
    // No inode numbers here: compare the full names instead.
    char a[MAX_PATH], b[MAX_PATH];
    if (!_fullpath(a, path, sizeof a) || !_fullpath(b, held->name.c_str(), sizeof b)) return 0;
    return _stricmp(a, b) == 0;
}

int PlatReplaceHeld(PlatHeldFile* held, const void* data, size_t size)
{
    // The held file denies writers, which would also deny its replacement.
    std::string target = held->target;
    PlatReleaseFile(held);
    return FilesReplace(target.c_str(), data, size, nullptr, 1);
}

std::string FilesFolderOf(const std::string& path)
{
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A name names the file itself: there is nothing to resolve before the replacement.
std::string PlatReplaceTarget(const char* path) { return path; }

int FilesSync(int fd) { return _commit(fd); }

// A Windows file has no POSIX mode or owner to keep.
int FilesKeepMode(int, const PlatHeldFile&) { return 0; }

int FilesRenameOver(const char* from, const char* to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
}

int FilesProcessRuns(long pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    // No process with that id: ERROR_INVALID_PARAMETER. Any other refusal: one that runs.
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD state = WaitForSingleObject(h, 0);
    CloseHandle(h);
    return state != WAIT_OBJECT_0;
}

std::vector<std::string> FilesDirectoryNames(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string n = found.cFileName;
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

void FilesRemoveRegular(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // A directory or a link (a reparse point) of that name is not one of ours.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    DeleteFileA(path.c_str());
}
