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

// Writes data to a new file beside target, syncs it when sync is set, gives it keep's mode and
// owner when keep is set and renames it over target (target's links already resolved). A
// PlatReplaceResult, with errno telling why a replacement failed.
int FilesReplace(const char* target, const void* data, size_t size, const PlatHeldFile* keep,
                 int sync);
// Fills the kind, length, mode, owner and identity of the file at path into *info (its
// descriptor and names are left). 0 done, -1 when there is no such file.
int FilesDescribe(const char* path, PlatHeldFile* info);
// The directory that holds path, as a prefix that a name can be appended to: empty for
// the current directory, else ending in a separator.
std::string FilesFolderOf(const std::string& path);
// Syncs the written file to the disk. 0 done, -1 on failure.
int FilesSync(int fd);
// Gives the new file the mode and owner in keep (where the system has them). 0 done, -1.
int FilesKeepMode(int fd, const PlatHeldFile& keep);
// Renames from over to in one durable step. 0 done, -1 on failure.
int FilesRenameOver(const char* from, const char* to);
// Non-zero when a process with this id may still run (when in doubt: it runs).
int FilesProcessRuns(long pid);
// The names in the directory that folder (as FilesFolderOf gives it) names, "." and ".."
// left out; none when it cannot be read.
std::vector<std::string> FilesDirectoryNames(const std::string& folder);
// Removes path when it is a regular file (a link or a directory of that name is left).
void FilesRemoveRegular(const std::string& path);
