// platform.h - the one seam to the operating system: boxes, choosers, files, processes, sound.
// The core (bank/, files/, encoder/) asks the system for everything through these functions;
// win32.cpp makes the Win32 calls, posix.cpp gives the same services natively for tests and tools.
// The whole-file operations at the end serve the command-line tools (files.cpp, with
// win32_files.cpp or posix_files.cpp), the thread start the encoder (win32_thread.cpp or
// posix_thread.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An owner window, opaque to the core (an HWND on Windows, a tag in tests). Null: no owner.
typedef void* PlatWindow;
// An open file, opaque to the core. PLAT_NO_FILE marks "no file" (INVALID_HANDLE_VALUE).
typedef void* PlatFile;
#define PLAT_NO_FILE ((PlatFile)(intptr_t)-1)

// Message box flags and results with their Win32 values.
enum : uint32_t {
    PLAT_MB_OK = 0x0,
    PLAT_MB_YESNO = 0x4,
    PLAT_MB_ICONERROR = 0x10,
    PLAT_MB_ICONQUESTION = 0x20,
    PLAT_MB_ICONEXCLAMATION = 0x30,
    PLAT_MB_ICONINFORMATION = 0x40,
    PLAT_MB_ICONWARNING = 0x30,
    PLAT_MB_DEFBUTTON2 = 0x100,
    PLAT_IDOK = 1,
    PLAT_IDYES = 6,
    PLAT_IDNO = 7,
};

// File access, share modes, dispositions and attributes with their Win32 values.
enum : uint32_t {
    PLAT_GENERIC_READ = 0x80000000u,
    PLAT_GENERIC_WRITE = 0x40000000u,
    PLAT_FILE_SHARE_READ = 0x1,
    PLAT_FILE_SHARE_WRITE = 0x2,
    PLAT_CREATE_ALWAYS = 2,
    PLAT_OPEN_EXISTING = 3,
    PLAT_OPEN_ALWAYS = 4,
    PLAT_FILE_ATTRIBUTE_NORMAL = 0x80,
};

// Chooser flags with their Win32 values.
enum : uint32_t {
    PLAT_OFN_HIDEREADONLY = 0x4,
    PLAT_OFN_FILEMUSTEXIST = 0x1000,
    PLAT_OFN_EXPLORER = 0x80000,
};

// Sound flags with their Win32 values.
enum : uint32_t { PLAT_SND_NOWAIT = 0x2000, PLAT_SND_FILENAME = 0x20000 };

// Shows a modal message box with the buttons that flags ask for (OK, or Yes and No); returns
// the box's result (IDOK 1, IDYES 6, IDNO 7).
int PlatMessageBox(PlatWindow owner, const char* text, const char* caption, uint32_t flags);

// Shows the open-file chooser. filter is a list of NUL-terminated strings ended by an empty
// one; name is the caller's buffer of nameSize characters, shown as the initial name and
// filled with the chosen full path. structSize is the record size the chooser is given.
// Returns non-zero when a file was chosen, 0 when cancelled.
int PlatOpenFileDialog(PlatWindow owner, const char* filter, char* name, uint32_t nameSize,
                       uint32_t flags, uint32_t structSize);

// Opens or creates a file; PLAT_NO_FILE on failure (PlatLastError tells why).
PlatFile PlatOpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes);
// The file's size, low 32 bits only (the high part is not asked for).
uint32_t PlatFileSize(PlatFile f);
// One read or write call; non-zero on success, with the byte count in *done.
int PlatReadFile(PlatFile f, void* buffer, uint32_t count, uint32_t* done);
int PlatWriteFile(PlatFile f, const void* buffer, uint32_t count, uint32_t* done);
// Moves the file position to the start (FILE_BEGIN); the outcome is not reported.
void PlatSeekStart(PlatFile f);
void PlatCloseFile(PlatFile f);
// The system's last-error code, in Win32 numbering (5 access denied, 6 invalid handle, ...).
uint32_t PlatLastError();
// Removes a file; non-zero on success or when it did not exist.
int PlatDeleteFile(const char* path);
// Cuts the file off at its current position (SetEndOfFile); non-zero on success.
int PlatSetEndOfFile(PlatFile f);

// The lock that every build sees while it works on a ROM: natively a POSIX open-file-description
// lock, in the Windows builds a LockFileEx byte-range lock, which Wine maps to a POSIX record
// lock on the same file. Both lie far past the end of any ROM, so they never cover its bytes.
// A file system without locks is worked on without them.
enum PlatLockResult {
    PLAT_LOCKED = 0,         // the lock is taken, and the path names the locked file
    PLAT_LOCK_IN_USE = 1,    // another program holds the lock or is replacing the file
    PLAT_LOCK_REPLACED = 2,  // the path no longer names the open file: open the path again
};
// Takes the lock on the open file f (opened from path, for reading and writing) at once,
// without waiting: then checks that no replacement of the file is under way and that path
// still names f, so that what is read next is the file that others see. On PLAT_LOCK_IN_USE
// *holder is the holder's process id when it can be known (a process of the same build kind
// that announced it), else 0; the lock is then not held.
int PlatLockFile(PlatFile f, const char* path, uint32_t* holder);
// Non-zero when path names the open file f itself (not merely a file of that name that has
// taken its place).
int PlatIsSameFile(PlatFile f, const char* path);

// Full path of the running executable into buf (size characters, terminator included).
// Returns the length written; a result equal to size means the path did not fit.
uint32_t PlatModulePath(char* buf, uint32_t size);
// Cuts the last element off a path, leaving the directory without a trailing separator.
void PlatRemoveFileSpec(char* path);
// Makes dir the current directory; non-zero on success.
int PlatSetCurrentDirectory(const char* dir);
// Non-zero when a file-system entry of that name exists (a file or a directory).
int PlatPathExists(const char* name);
// Non-zero when the file is read-only: the read-only attribute (Windows), no write permission
// bit at all (POSIX), whatever rights the process has.
int PlatIsReadOnly(const char* name);

// Outcome of a tool run.
enum PlatRunResult { PLAT_RUN_OK = 0, PLAT_RUN_NOT_STARTED = 1 };
// Runs a tool from the current directory with its window hidden and waits for it to end,
// without a time limit. params is the command-line text (Windows); argv is the same
// parameters as a vector ending in null (POSIX: passed as they are, never through a shell).
// *exitCode receives the tool's exit code when it ran.
int PlatRunHidden(const char* tool, const char* params, const char* const* argv,
                  uint32_t* exitCode);
// Non-zero when PlatRunHidden hands the tool the params text (Windows), where a parameter
// is kept whole only by double quotes and so must not contain one; 0 when argv is passed.
int PlatRunTakesParamsText();

// Plays a WAV file synchronously (returns when playback has ended).
void PlatPlaySound(const char* wavPath, uint32_t flags);

// Console mode, for the command-line front end: message boxes are written to stderr as
// "Caption: text" lines instead of being shown, and no chooser is ever opened.
void PlatSetConsoleMode(int on);

// Whole files, for the command-line tools. These work on C runtime descriptors and leave the
// reason of a failure in errno, so that a tool's message can name it (strerror).

// A file that a tool holds open while it works on it: read whole, then perhaps replaced.
struct PlatHeldFile {
    int fd = -1;              // the open file; -1 when none is held
    std::string name;         // the name it was opened under
    std::string target;       // what a replacement replaces (PlatReplaceTarget of name)
    bool regular = false;     // a regular file (always, once held)
    long long length = 0;     // its length in bytes (wider than 32 bits on every system)
    uint32_t mode = 0;        // its permission bits, owner and group, which a replacement
    uint32_t owner = 0;       // keeps (POSIX; unused on Windows)
    uint32_t group = 0;
    uint64_t device = 0;      // which file it is (POSIX; unused on Windows)
    uint64_t inode = 0;
    long holder = 0;          // after PLAT_HOLD_IN_USE: the lock holder's process id, 0 unknown
};

// How PlatHoldFile opens a file.
enum : int {
    PLAT_HOLD_WRITE = 1,  // to read and then replace it: locked (PlatLockFile's lock)
    PLAT_HOLD_WAIT = 2,   // with PLAT_HOLD_WRITE: wait while another program holds the lock
};
// Outcome of PlatHoldFile.
enum PlatHoldResult {
    PLAT_HELD = 0,
    PLAT_HOLD_FAILED = -1,      // it could not be opened: errno tells why
    PLAT_HOLD_IN_USE = 1,       // another program holds its lock (held->holder: its id if known)
    PLAT_HOLD_READ_ONLY = 2,    // for writing: the file is read-only (mode bits or attribute,
                                // whatever rights the process has), or cannot be opened to write
    PLAT_HOLD_NOT_REGULAR = 3,  // a directory, device, pipe or socket: refused before any read
};
// Opens the existing regular file path into *held (first releasing the file held held), to
// read it, or with PLAT_HOLD_WRITE to read and then replace it. A file opened for writing is
// locked against other changing runs of every build until it is released (a Windows build also
// lets others read it but not write it); without PLAT_HOLD_WAIT a locked file is refused at
// once. A PlatHoldResult.
int PlatHoldFile(const char* path, int how, PlatHeldFile* held);
// Reads exactly size bytes of the held file from its current position. 0 done, -1 on failure
// (EIO when the file ends first).
int PlatReadHeld(PlatHeldFile* held, void* buffer, size_t size);
// Non-zero when path names the held file itself (so that writing path would overwrite it).
int PlatIsHeldFile(const PlatHeldFile* held, const char* path);
// Closes the held file and drops its lock; nothing when none is held.
void PlatReleaseFile(PlatHeldFile* held);

// Outcome of a replacement.
enum PlatReplaceResult {
    PLAT_REPLACED = 0,
    PLAT_REPLACE_NO_NEW_FILE = 1,  // no new file could be made beside the target
    PLAT_REPLACE_FAILED = 2,       // writing, syncing or renaming the new file failed
};
// The file that replacing path replaces: path with its symbolic links resolved (path itself
// when it does not exist yet, and on Windows).
std::string PlatReplaceTarget(const char* path);
// How PlatReplaceFile replaces.
enum : int {
    PLAT_REPLACE_SYNC = 1,  // sync the new file before the rename
    PLAT_REPLACE_LINK = 2,  // a symbolic link at path is itself replaced, not the file it names
};
// Writes size bytes of data to a new file beside path, syncs it when PLAT_REPLACE_SYNC is set
// in how, and renames it over path in one step, so that path holds either its old bytes or all the new ones. The
// sync (a disk flush, 1 to 4 ms) makes that hold across a crash of the whole system too.
// Links are followed, unless PLAT_REPLACE_LINK: the file that path names is replaced, not the
// link. The new file keeps the mode of the file it replaces (a link's replacement gets the
// default). Files that killed runs left beside path
// (NAME.tarn-PID-N.tmp, PID no longer running, no lock held on it) are removed first. The new
// file carries the lock from its creation, so that every build sees a replacement under way.
// On failure path is as it was and no new file is left.
int PlatReplaceFile(const char* path, const void* data, size_t size, int how);
// Replaces the held file's target the same way, always synced, keeping the held file's mode
// and owner. The held file's lock stays taken until the new file has its place; where an open
// file cannot be replaced (Windows), the held file is released just before the rename, when
// the new file's lock already tells others that a replacement is under way.
int PlatReplaceHeld(PlatHeldFile* held, const void* data, size_t size);

// Outcome of a whole-file read.
enum PlatReadResult {
    PLAT_READ_OK = 0,
    PLAT_READ_NOT_OPENED = 1,   // the file could not be opened (errno tells why)
    PLAT_READ_FAILED = 2,       // it opened but could not be read to its end
    PLAT_READ_NOT_REGULAR = 3,  // a directory, device, pipe or socket: refused before any read
    PLAT_READ_TOO_LARGE = 4,    // longer than the limit: refused before it is read
    PLAT_READ_NO_MEMORY = 5,    // no memory for its bytes
};
// Reads all of the regular file at path into data (emptied first), when it holds at most limit
// bytes. A pipe, a device or a directory is refused before it is opened for reading.
int PlatReadWholeFile(const char* path, std::vector<uint8_t>& data, size_t limit = SIZE_MAX);
// PLAT_READ_OK when path is a regular file that can be opened to read (it is opened and closed,
// not read), else PLAT_READ_NOT_OPENED or PLAT_READ_NOT_REGULAR.
int PlatCanRead(const char* path);
// What a whole-file read's failure was, for a message: the system's reason when the file could
// not be opened, "read error", "not a regular file", "larger than the limit of N bytes" or
// "not enough memory".
std::string PlatReadProblem(int result, size_t limit);

// Starts fn(arg) on a thread of its own that no one joins: it ends when fn returns. Non-zero
// when it started, 0 when no thread could be had.
int PlatStartThread(void (*fn)(void*), void* arg);

// A signal that one thread raises and another waits for, without spinning: once raised it
// stays raised. PlatNewSignal returns null when none can be had.
struct PlatSignal;
PlatSignal* PlatNewSignal();
void PlatRaiseSignal(PlatSignal* signal);
void PlatWaitSignal(PlatSignal* signal);   // returns once the signal is raised
// Waits at most ms milliseconds; non-zero when the signal is raised.
int PlatWaitSignalFor(PlatSignal* signal, unsigned ms);
void PlatFreeSignal(PlatSignal* signal);
