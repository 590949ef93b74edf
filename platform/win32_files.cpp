// win32_files.cpp - the Windows side of the tools' whole-file operations: holding a file under
// the lock that every build sees (LockFileEx byte ranges, which Wine maps to POSIX record locks),
// a share mode that keeps other writers out besides, file indexes in place of inodes, and the
// replacement by MoveFileEx.
#include <windows.h>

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

// errno for a system error code, so that a tool's message can name it (strerror).
static void SetErrno(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EBUSY; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

// Takes a byte-range lock at once: exclusive, or shared when flags is 0.
static bool Range(HANDLE h, DWORD flags, uint32_t offset, uint32_t length)
{
    OVERLAPPED ov;
    ZeroMemory(&ov, sizeof ov);
    ov.Offset = offset;
    return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &ov) != 0;
}

static void Unrange(HANDLE h, uint32_t offset, uint32_t length)
{
    OVERLAPPED ov;
    ZeroMemory(&ov, sizeof ov);
    ov.Offset = offset;
    UnlockFileEx(h, 0, length, 0, &ov);
}

// The process id that the lock's holder announced, when it is a Windows build; 0 otherwise.
// There is no asking who holds a range here, so it is searched for with shared locks, which
// conflict only with the exclusive byte that the holder took at its id, not with other searches.
static long Holder(HANDLE h)
{
    uint32_t first = kPidBytesWindows, count = kPidSpan;
    if (Range(h, 0, first, count)) {
        Unrange(h, first, count);
        return 0;
    }
    while (count > 1) {
        uint32_t half = count / 2;
        if (Range(h, 0, first, half)) {
            Unrange(h, first, half);
            first += half;
            count -= half;
        } else {
            count = half;
        }
    }
    // The holder may have ended during the search: its byte must still be taken.
    if (Range(h, 0, first, 1)) {
        Unrange(h, first, 1);
        return 0;
    }
    return long(first - kPidBytesWindows);
}

// The holder's id as Holder finds it, through a handle of its own on path; 0 when unknown.
static long HolderOf(const char* path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    long pid = Holder(h);
    CloseHandle(h);
    return pid;
}

// Where the file system keeps no locks at all there is nothing to take: PLAT_LOCKED.
int FilesTakeLock(PlatFile f, long* holder)
{
    HANDLE h = (HANDLE)f;
    if (!Range(h, LOCKFILE_EXCLUSIVE_LOCK, kLockByte, 1)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION) return PLAT_LOCKED;  // no locks here: go on
        if (holder) *holder = Holder(h);
        return PLAT_LOCK_IN_USE;
    }
    DWORD pid = GetCurrentProcessId();
    if (pid < kPidSpan) Range(h, LOCKFILE_EXCLUSIVE_LOCK, kPidBytesWindows + pid, 1);
    return PLAT_LOCKED;
}

void FilesDropLock(PlatFile f)
{
    HANDLE h = (HANDLE)f;
    Unrange(h, kLockByte, 1);
    DWORD pid = GetCurrentProcessId();
    if (pid < kPidSpan) Unrange(h, kPidBytesWindows + pid, 1);
}

// The same volume and file index (under Wine the device and inode).
bool FilesNamesFile(PlatFile f, const char* path)
{
    HANDLE h = (HANDLE)f;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(h, &a)) return false;
    // No access asked: this open meets no share mode.
    HANDLE n = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (n == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(n, &b) != 0;
    CloseHandle(n);
    return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

int FilesLockedByOther(const char* path, long* holder)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    // Held so that no one may even read it: a writer at work, as far as anyone can tell.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    bool locked = false;
    if (Range(h, 0, kLockByte, 1))
        Unrange(h, kLockByte, 1);
    else
        locked = GetLastError() == ERROR_LOCK_VIOLATION;
    if (locked && holder) *holder = Holder(h);
    CloseHandle(h);
    return locked;
}

int FilesCreateLocked(const char* path)
{
    // Shared for deletion, so that the rename can move it while it is open (and locked).
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrno(GetLastError());
        return -1;
    }
    FilesTakeLock((PlatFile)h, nullptr);  // a new file: no one else can hold its lock yet
    int fd = _open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path);
        errno = EMFILE;
    }
    return fd;
}

// An open file cannot be renamed over here: the held file goes just before the rename, while
// the new file's lock tells every build that a replacement is under way.
void FilesLetGo(PlatHeldFile* held) { PlatReleaseFile(held); }

int FilesOpenRegular(const char* path, int* result)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *result = PLAT_READ_NOT_REGULAR;
        return -1;
    }
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        SetErrno(GetLastError());
        *result = PLAT_READ_NOT_OPENED;
        return -1;
    }
    // A pipe or a device (Wine's view of a FIFO or of /dev/zero) is refused before any read.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *result = PLAT_READ_NOT_REGULAR;
        return -1;
    }
    int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        *result = PLAT_READ_NOT_OPENED;
    }
    return fd;
}

long long FilesLength(int fd) { return _filelengthi64(fd); }

// OpenOnce's "the name was replaced: open it again".
static const int kReplaced = 100;

// A read-only file that can still be read.
static bool Readable(const char* path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// What the name is before it is opened: PLAT_HELD to go on, else the refusal. Wine gives a pipe
// or a device no attributes; the open then tells what it is.
static int Kind(const char* path, bool forWrite)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME)
            return PLAT_HELD;
        SetErrno(e);
        return PLAT_HOLD_FAILED;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PLAT_HOLD_NOT_REGULAR;
    // Never written, also where the system would let an administrator.
    if (forWrite && (attributes & FILE_ATTRIBUTE_READONLY)) return PLAT_HOLD_READ_ONLY;
    return PLAT_HELD;
}

// One open of path into *h, locked when forWrite: a PlatHoldResult (PLAT_HOLD_IN_USE with the
// holder's id in *holder), or kReplaced to open the name again. *h is open only on PLAT_HELD.
static int OpenOnce(const char* path, bool forWrite, HANDLE* h, long* holder)
{
    // Like the window, a changing run lets others read the file but not write it.
    DWORD access = forWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD share = forWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    *h = CreateFileA(path, access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (*h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (forWrite && e == ERROR_ACCESS_DENIED && Readable(path)) return PLAT_HOLD_READ_ONLY;
        if (!forWrite || e != ERROR_SHARING_VIOLATION) {
            SetErrno(e);
            return PLAT_HOLD_FAILED;
        }
        // Another program has it open to write: the window, or a changing run.
        *holder = HolderOf(path);
        return PLAT_HOLD_IN_USE;
    }
    int r = GetFileType(*h) != FILE_TYPE_DISK ? PLAT_HOLD_NOT_REGULAR : PLAT_HELD;
    if (r == PLAT_HELD && forWrite) {
        int lock = FilesLockNamed((PlatFile)*h, path, holder);
        if (lock == PLAT_LOCK_IN_USE) r = PLAT_HOLD_IN_USE;
        if (lock == PLAT_LOCK_REPLACED) r = kReplaced;
    }
    if (r != PLAT_HELD) CloseHandle(*h);
    return r;
}

int PlatHoldFile(const char* path, int how, PlatHeldFile* held)
{
    PlatReleaseFile(held);
    *held = PlatHeldFile();
    const bool forWrite = how & PLAT_HOLD_WRITE;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0;; attempt++) {
        int r = Kind(path, forWrite);
        if (r != PLAT_HELD) return r;
        long holder = 0;
        r = OpenOnce(path, forWrite, &h, &holder);
        if (r == PLAT_HOLD_IN_USE && !(how & PLAT_HOLD_WAIT)) {
            held->holder = holder;
            return r;
        }
        if (r == PLAT_HOLD_IN_USE) Sleep(20);
        // Replaced by a new file: open the name again. Every time round another run has
        // finished its replacement, so a run that does not wait gives up after many.
        if (r == kReplaced && attempt >= 1000 && !(how & PLAT_HOLD_WAIT)) return PLAT_HOLD_IN_USE;
        if (r == PLAT_HELD) break;
        if (r != PLAT_HOLD_IN_USE && r != kReplaced) return r;
    }
    int fd = _open_osfhandle(intptr_t(h), (forWrite ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return PLAT_HOLD_FAILED;
    }
    held->regular = true;
    held->length = _filelengthi64(fd);
    held->fd = fd;
    held->name = path;
    held->target = path;
    return PLAT_HELD;
}

int PlatIsHeldFile(const PlatHeldFile* held, const char* path)
{
    if (held->fd < 0) return 0;
    HANDLE h = (HANDLE)_get_osfhandle(held->fd);
    return h != INVALID_HANDLE_VALUE && FilesNamesFile((PlatFile)h, path);
}

bool FilesIsLink(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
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

int FilesRenameOver(const char* from, const char* to, int patient)
{
    // A file that is open cannot be renamed over. Replacing a held file, the target is open
    // only for a moment: another program that opened it to look at its lock lets go at once
    // when it finds the new file's lock held.
    for (DWORD waited = 0;; waited += 10) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        DWORD e = GetLastError();
        if (!patient || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || waited >= 5000) {
            errno = e == ERROR_ACCESS_DENIED ? EACCES : EIO;
            return -1;
        }
        Sleep(10);
    }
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
