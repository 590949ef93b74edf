// FileIO.cpp - the ROM file (chosen, read whole, held open, saved whole) and the working files
// in the program's directory: temp.brr, file sizes and the WAV chooser.
#include "files/FileIO.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/out.h"

static PlatFile hFile = PLAT_NO_FILE;  // the accepted ROM file, held and locked from its open to the next
static int32_t  ROMSize;               // bytes of the ROM image (and of the held file)
static uint64_t ROMDigest;             // the held file's bytes when it was last read or written
// The program's directory. Room for the longest path the platform hands out, so that a
// long path is never cut into the name of another directory; one that does not fit at all
// makes FIOSetCurDir fail instead.
static char     appdir[1024];
static char     sFilename[260];        // the WAV chosen last; empty until the first choice
static char     ROMName[260];          // the file name of the ROM FileIn loaded last
static char     ROMPath[260];          // and the path it was chosen under

const char kRomTooSmall[] =
    "An unexpanded ROM does not have any vacant banks.\nExpand it and try again.";

// Chooser record size: OPENFILENAME_SIZE_VERSION_400, the record's older, shorter layout.
static const uint32_t kChooserStructSize = 76;
static const uint32_t kChooserFlags =
    PLAT_OFN_EXPLORER | PLAT_OFN_FILEMUSTEXIST | PLAT_OFN_HIDEREADONLY;  // 0x81004

// Win32 ERROR_INVALID_HANDLE: what a write to a file that is not held reports.
static const uint32_t kInvalidHandle = 6;
// Win32 ERROR_DISK_FULL: what a write that stored only part of the image reports.
static const uint32_t kDiskFull = 112;
// Win32 ERROR_LOCK_VIOLATION: what a save to a file that another program has locked reports.
static const uint32_t kLockViolation = 33;

// How many times an open follows a file that another program renames over the path (each time
// round that program has finished a replacement) before it gives up.
static const int kOpenAttempts = 100;

static const char kScratchBRR[] = "temp.brr";

static void ErrorBox(PlatWindow owner, const char* text)
{
    PlatMessageBox(owner, text, "Error", PLAT_MB_ICONERROR);
}

static const char* SaveErrorName(uint32_t code)
{
    switch (code) {
    case 1784: return "ERROR_INVALID_USER_BUFFER";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 995: return "ERROR_OPERATION_ABORTED";
    }
    return "Error code";
}

static void ReleaseHeldFile()
{
    if (hFile != PLAT_NO_FILE) PlatCloseFile(hFile);
    hFile = PLAT_NO_FILE;
}

// FNV-1a: enough to tell whether a file still holds the bytes it held.
static uint64_t Digest(const uint8_t* data, size_t size)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

// Opens path for reading and writing, letting others read it but not write it, and takes the
// lock that the command-line tools of every build take: checked after the lock that path still
// names the opened file, so that what is read is the file the others see. PLAT_NO_FILE when it
// cannot be opened or another program holds it (*code: the system's error, or the lock
// violation).
static PlatFile OpenLocked(const char* path, uint32_t disposition, uint32_t* code)
{
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        PlatFile f = PlatOpenFile(path, PLAT_GENERIC_READ | PLAT_GENERIC_WRITE, PLAT_FILE_SHARE_READ,
                                  disposition, PLAT_FILE_ATTRIBUTE_NORMAL);
        if (f == PLAT_NO_FILE) {
            *code = PlatLastError();
            return PLAT_NO_FILE;
        }
        int r = PlatLockFile(f, path, nullptr);
        if (r == PLAT_LOCKED) return f;
        PlatCloseFile(f);
        if (r == PLAT_LOCK_IN_USE) break;
    }
    *code = kLockViolation;
    return PLAT_NO_FILE;
}

int FileIn(uint8_t** image, PlatWindow owner)
{
    // Each pair is a label and a pattern; the literal's own terminator ends the list.
    static const char filter[] =
        "SNES ROMs (*.smc *.fig *.bin)\0*.smc;*.fig;*.bin\0All Files (*.*)\0*.*\0";
    char name[260];
    memset(name, 0, sizeof name);  // the chooser never shows an earlier name
    if (!PlatOpenFileDialog(owner, filter, name, sizeof name, kChooserFlags, kChooserStructSize))
        return 0;

    // Closed first, so that choosing the held file again meets no sharing conflict.
    ReleaseHeldFile();
    // A read-only file is never written, also where the system would let an administrator.
    // Others may read the file while it is held, but not write it, and no tool changes it.
    uint32_t code = 0;
    PlatFile f = PlatIsReadOnly(name) ? PLAT_NO_FILE : OpenLocked(name, PLAT_OPEN_EXISTING, &code);
    if (f == PLAT_NO_FILE) {
        PlatMessageBox(nullptr, "Invalid ROM path", "Error", PLAT_MB_ICONEXCLAMATION);
        return 0;
    }
    // Signed on purpose: a file of 2 GiB or more reads negative and is refused as too small.
    int32_t size = (int32_t)PlatFileSize(f);
    if (size < kMinROMSize) {
        ErrorBox(owner, kRomTooSmall);
        PlatCloseFile(f);
        return 0;
    }

    // The new file goes into a block of its own first: a failed allocation or read keeps the
    // loaded ROM and its size.
    uint8_t* block = (uint8_t*)malloc((size_t)size);
    if (!block) {
        snprintf(out, OUT_SIZE, "Not enough memory to load the ROM (%d bytes).", (int)size);
        ErrorBox(owner, out);
        PlatCloseFile(f);
        return 0;
    }
    uint32_t done = 0;
    if (!PlatReadFile(f, block, (uint32_t)size, &done) || done != (uint32_t)size) {
        snprintf(out, OUT_SIZE, "The ROM file could not be read whole (%u of %d bytes read).",
                 (unsigned)done, (int)size);
        ErrorBox(owner, out);
        free(block);
        PlatCloseFile(f);
        return 0;
    }
    hFile = f;
    ROMDigest = Digest(block, (size_t)size);
    snprintf(ROMPath, sizeof ROMPath, "%s", name);
    const char* base = name;
    for (const char* c = name; *c; c++)
        if (*c == '\\' || *c == '/') base = c + 1;
    snprintf(ROMName, sizeof ROMName, "%s", base);
    free(*image);
    *image = block;
    ROMSize = size;
    return 1;
}

// True when the file at the ROM's path is the held file, and it holds the bytes it held when
// it was last read or written.
static bool HeldFileIsCurrent()
{
    if (!PlatIsSameFile(hFile, ROMPath) || (int32_t)PlatFileSize(hFile) != ROMSize) return false;
    uint8_t* now = (uint8_t*)malloc((size_t)ROMSize);
    if (!now) return true;  // nothing to compare with: the path's file is the held one
    PlatSeekStart(hFile);
    uint32_t done = 0;
    bool same = PlatReadFile(hFile, now, (uint32_t)ROMSize, &done) && done == (uint32_t)ROMSize &&
                Digest(now, (size_t)ROMSize) == ROMDigest;
    free(now);
    return same;
}

// Writes the image over f from its start; 0 written, else the error code.
static uint32_t WriteImage(PlatFile f, const uint8_t* image, bool setEnd)
{
    PlatSeekStart(f);
    uint32_t done = 0;
    int written = PlatWriteFile(f, image, (uint32_t)ROMSize, &done);
    // A write that stored fewer bytes than the image fails like a full disk: reporting it as
    // saved would leave a file that is partly the old ROM.
    if (!written || done != (uint32_t)ROMSize) return written ? kDiskFull : PlatLastError();
    if (setEnd && !PlatSetEndOfFile(f)) return PlatLastError();
    return 0;
}

// The save after another program changed the file at the path, or put another file there:
// the image goes into the file at the path, which is held from then on.
static uint32_t SaveOverChanges(const uint8_t* image)
{
    // Changed in place: the held file is still the one at the path.
    if (PlatIsSameFile(hFile, ROMPath)) return WriteImage(hFile, image, true);
    uint32_t code = 0;
    PlatFile f = OpenLocked(ROMPath, PLAT_OPEN_ALWAYS, &code);
    if (f == PLAT_NO_FILE) return code;
    // The file at the path may be longer than the image: it ends where the image does.
    code = WriteImage(f, image, true);
    if (code) {
        PlatCloseFile(f);
        return code;
    }
    ReleaseHeldFile();
    hFile = f;
    return 0;
}

int FileOut(const uint8_t* image)
{
    uint32_t code = kInvalidHandle;
    // With no file held nothing is written: the save fails as a write to no handle does.
    if (hFile != PLAT_NO_FILE) {
        // The check runs again after the write: a file put at the path meanwhile does not hold
        // what was written, so the question comes then.
        for (int round = 0; round < 3; round++) {
            if (HeldFileIsCurrent()) {
                code = WriteImage(hFile, image, false);
            } else {
                snprintf(out, OUT_SIZE,
                         "%s was changed by another program after it was opened. Save over those "
                         "changes?",
                         ROMName);
                if (PlatMessageBox(nullptr, out, "Warning",
                                   PLAT_MB_YESNO | PLAT_MB_ICONWARNING | PLAT_MB_DEFBUTTON2) !=
                    PLAT_IDYES)
                    return 1;
                code = SaveOverChanges(image);
            }
            if (code) break;
            ROMDigest = Digest(image, (size_t)ROMSize);
            if (PlatIsSameFile(hFile, ROMPath)) {
                PlatMessageBox(nullptr, "Save successful", "Save", PLAT_MB_ICONINFORMATION);
                return 0;
            }
            code = kLockViolation;  // the path's file keeps changing under the save
        }
    }
    PlatMessageBox(nullptr, "Save failed", "Save Error", PLAT_MB_ICONERROR);
    snprintf(out, OUT_SIZE, "%d: %s", (int)code, SaveErrorName(code));
    PlatMessageBox(nullptr, out, "Code", PLAT_MB_ICONQUESTION);
    return 1;
}

int FIOGetROMSize() { return ROMSize; }

const char* FIOGetROMName() { return ROMName; }

void FIOReleaseROM() { ReleaseHeldFile(); }

void FIOAdoptImage(uint8_t** image, uint8_t* block, int size)
{
    ReleaseHeldFile();
    free(*image);
    *image = block;
    ROMSize = size;
}

int FIOSetCurDir()
{
    uint32_t n = PlatModulePath(appdir, sizeof appdir);
    // A result equal to the buffer size means the path was cut: refuse rather than use a
    // shortened path, which could name another directory.
    if (n == 0 || n >= sizeof appdir) {
        appdir[0] = '\0';
        return 0;
    }
    PlatRemoveFileSpec(appdir);
    return PlatSetCurrentDirectory(appdir);
}

const char* FIOGetAppDir() { return appdir; }

int FIOGetSize(const char* name)
{
    PlatFile f = PlatOpenFile(name, PLAT_GENERIC_READ, PLAT_FILE_SHARE_READ, PLAT_OPEN_EXISTING, 0);
    if (f == PLAT_NO_FILE) {
        ErrorBox(nullptr, "Size check failed. Couldn't access target file");
        return 0;
    }
    int size = (int)PlatFileSize(f);
    PlatCloseFile(f);
    return size;
}

uint8_t* FIOSampleRead(uint32_t* length)
{
    FIOSetCurDir();
    int size = FIOGetSize(kScratchBRR);  // 0 after its box when missing; the open below decides
    PlatFile f =
        PlatOpenFile(kScratchBRR, PLAT_GENERIC_READ, PLAT_FILE_SHARE_READ, PLAT_OPEN_EXISTING, 0);
    if (f == PLAT_NO_FILE) {
        ErrorBox(nullptr, "Sample read failed.  Couldn't access target sample.");
        return nullptr;
    }
    // A size that reads negative (2 GiB or more) cannot be a sample; a block of at least one
    // byte makes an empty file a valid, zero-length result.
    uint8_t* block = size >= 0 ? (uint8_t*)malloc(size > 0 ? (size_t)size : 1) : nullptr;
    uint32_t done = 0;
    // A short read counts as failed: the block's tail would otherwise be handed on unread.
    if (!block || !PlatReadFile(f, block, (uint32_t)size, &done) || done != (uint32_t)size) {
        ErrorBox(nullptr, "Sample read failed.  Couldn't read in file.");
        free(block);
        PlatCloseFile(f);
        return nullptr;
    }
    PlatCloseFile(f);
    if (length) *length = (uint32_t)size;
    return block;
}

int FIOSampleWrite(const uint8_t* buffer, uint16_t length)
{
    FIOSetCurDir();
    PlatFile f =
        PlatOpenFile(kScratchBRR, PLAT_GENERIC_WRITE, PLAT_FILE_SHARE_READ, PLAT_CREATE_ALWAYS, 0);
    if (f == PLAT_NO_FILE) {
        PlatMessageBox(nullptr, "Sample output failed.", "Couldn't create sample file.",
                       PLAT_MB_ICONERROR);
        return 1;
    }
    uint32_t done = 0;
    if (!PlatWriteFile(f, buffer, length, &done)) {
        ErrorBox(nullptr, "Sample output failed.  Couldn't write file.");
        PlatCloseFile(f);
        return 1;
    }
    PlatCloseFile(f);
    return 0;
}

char* FIOWavIn(PlatWindow owner)
{
    static const char filter[] = "WAV files (*.wav)\0*.wav\0";
    // sFilename is not emptied: the chooser opens with the last choice filled in.
    if (PlatOpenFileDialog(owner, filter, sFilename, sizeof sFilename, kChooserFlags,
                           kChooserStructSize))
        return sFilename;
    return nullptr;
}
