// files_os.h - what each system gives the portable whole-file operations of files.cpp:
// the C runtime's descriptor calls, and the few steps that differ between the systems.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// The byte ranges of the lock, far past the end of any ROM (below 2 GiB, so that a system with
// 32-bit file offsets maps them too). The lock itself is one byte; a holder also locks the byte
// at its process id within its build's span, so that others of that build can name it (a
// record lock's own process id is -1 for an open-file-description lock, and the wineserver's
// for every Wine process).
const uint32_t kLockByte = 0x7C000000;
const uint32_t kPidBytesPosix = 0x7D000000;
const uint32_t kPidBytesWindows = 0x7E000000;
const uint32_t kPidSpan = 0x01000000;

// Writes data to a new file beside target, syncs it when sync is set, gives it keep's mode and
// owner when keep is set and renames it over target (target's links already resolved). The new
// file holds the lock from its creation to the end. release, when set, is the held file that
// the new file replaces, let go of just before the rename where the system needs that. A
// PlatReplaceResult, with errno telling why a replacement failed.
int FilesReplace(const char* target, const void* data, size_t size, const PlatHeldFile* keep,
                 PlatHeldFile* release, int sync);
// True when a replacement of target (its links resolved) is under way: a new file beside it,
// named as writers name theirs, whose lock another program holds. *holder (when given) is
// then that writer's process id when known, else 0.
bool FilesReplacementUnderway(const std::string& target, long* holder);
// Fills the kind, length, mode, owner and identity of the file at path into *info (its
// descriptor and names are left). 0 done, -1 when there is no such file.
int FilesDescribe(const char* path, PlatHeldFile* info);
// True when path itself is a symbolic link (or, on Windows, a reparse point).
bool FilesIsLink(const char* path);
// The directory that holds path, as a prefix that a name can be appended to: empty for
// the current directory, else ending in a separator.
std::string FilesFolderOf(const std::string& path);
// Syncs the written file to the disk. 0 done, -1 on failure.
int FilesSync(int fd);
// Gives the new file the mode and owner in keep (where the system has them). 0 done, -1.
int FilesKeepMode(int fd, const PlatHeldFile& keep);
// Renames from over to in one durable step. patient: the rename replaces a held file, so a
// program that has the target open for a moment (another build looking at its lock) is waited
// for, a few seconds at most. 0 done, -1 on failure.
int FilesRenameOver(const char* from, const char* to, int patient);
// Opens path to read it when it is a regular file, never waiting on a pipe or a device: the
// descriptor, or -1 with *result PLAT_READ_NOT_OPENED (errno tells why) or PLAT_READ_NOT_REGULAR.
int FilesOpenRegular(const char* path, int* result);
// The length of the open file; -1 when it cannot be told.
long long FilesLength(int fd);
// Creates path, which must not exist, to write it, and takes the lock on it. The descriptor,
// or -1 (errno; EEXIST when path exists).
int FilesCreateLocked(const char* path);
// Takes the lock on f at once and announces this process's id: PLAT_LOCKED, or
// PLAT_LOCK_IN_USE when another program holds it, with *holder (when given) that program's
// process id when known, else 0 (*holder is left when the lock is taken).
int FilesTakeLock(PlatFile f, long* holder);
// Lets go of the lock that FilesTakeLock took on f.
void FilesDropLock(PlatFile f);
// True when path names the file that f has open (not merely a file of that name).
bool FilesNamesFile(PlatFile f, const char* path);
// The lock on f, taken as PlatLockFile says: at once, with no replacement under way, and path
// still naming f. *holder (when given) as FilesTakeLock gives it, else 0.
int FilesLockNamed(PlatFile f, const char* path, long* holder);
// Non-zero when another program holds the lock of the file at path. *holder (when given): the
// holder's process id when known, else 0.
int FilesLockedByOther(const char* path, long* holder);
// Just before a new file is renamed over the held file: where an open file cannot be replaced
// (Windows), closes the held file; elsewhere nothing.
void FilesLetGo(PlatHeldFile* held);
// Non-zero when a process with this id may still run (when in doubt: it runs).
int FilesProcessRuns(long pid);
// The names in the directory that folder (as FilesFolderOf gives it) names, "." and ".."
// left out; none when it cannot be read.
std::vector<std::string> FilesDirectoryNames(const std::string& folder);
// Removes path when it is a regular file (a link or a directory of that name is left).
void FilesRemoveRegular(const std::string& path);
