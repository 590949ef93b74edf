// rom_file.cpp - tarnsamples' ROM file: read whole (locked while a command changes it) and
// replaced atomically by a new file renamed over it, so a failed command leaves it as it was.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"

static PlatHeldFile rom;  // held from the load to the end of the command

// "ROM is in use by another program", with the holder's process id when it is known.
static std::string InUse(long holder)
{
    std::string text = "ROM is in use by another program";
    if (holder > 0) text += " (PID " + std::to_string(holder) + ")";
    return text;
}

// Holds the ROM; with wait, says so on stderr and waits while another program holds it.
static int Hold(const char* path, bool forWrite, bool wait)
{
    int how = forWrite ? PLAT_HOLD_WRITE : 0;
    int r = PlatHoldFile(path, how, &rom);
    if (r != PLAT_HOLD_IN_USE || !wait) return r;
    fprintf(stderr, "%s; waiting for it...\n", InUse(rom.holder).c_str());
    fflush(stderr);
    return PlatHoldFile(path, how | PLAT_HOLD_WAIT, &rom);
}

Verdict CliLoadRom(const char* path, bool forWrite, bool wait)
{
    switch (Hold(path, forWrite, wait)) {
    case PLAT_HELD: break;
    case PLAT_HOLD_IN_USE: return FailedWith(kCliFailed, InUse(rom.holder));
    case PLAT_HOLD_READ_ONLY: return Failed(kCliFailed, "ROM is read-only: %s", path);
    case PLAT_HOLD_NOT_REGULAR:
        return Failed(kCliFailed, "Invalid ROM path: %s (%s)", path, "not a regular file");
    default: return Failed(kCliFailed, "Invalid ROM path: %s (%s)", path, strerror(errno));
    }
    // The window reads the size as a signed 32-bit number: anything past that is refused too.
    if (rom.length < kMinROMSize || rom.length > 0x7FFFFFFF) {
        CliReleaseRom();
        return Failed(kCliFailed, "%s", kRomTooSmall);
    }
    if (rom.length > kRomFileLimit) {
        CliReleaseRom();
        return Failed(kCliFailed, "ROM is larger than the limit of %lld bytes (64 MiB): %s",
                      (long long)kRomFileLimit, path);
    }
    size_t size = size_t(rom.length);
    uint8_t* block = (uint8_t*)malloc(size);
    if (!block) {
        CliReleaseRom();
        return Failed(kCliFailed, "Not enough memory for the ROM image (%zu bytes)", size);
    }
    if (PlatReadHeld(&rom, block, size) != 0) {
        Verdict v = Failed(kCliFailed, "Cannot read the ROM file %s (%s)", path, strerror(errno));
        free(block);
        CliReleaseRom();
        return v;
    }
    FIOAdoptImage(SPCMGetPPtr(), block, int(size));
    return Done();
}

void CliReleaseRom() { PlatReleaseFile(&rom); }

int CliIsRomFile(const char* path) { return PlatIsHeldFile(&rom, path); }

// What a replacement's result says.
static Verdict Replaced(int result, const char* target)
{
    if (result == PLAT_REPLACE_NO_NEW_FILE)
        return Failed(kCliFailed, "Cannot write %s: cannot create a new file beside it (%s)",
                      target, strerror(errno));
    if (result != PLAT_REPLACED)
        return Failed(kCliFailed, "Cannot write %s (%s); it is unchanged", target, strerror(errno));
    return Done();
}

Verdict CliReplaceRom()
{
    const uint8_t* image = SPCMGetPtr();
    int size = FIOGetROMSize();
    if (!image || size <= 0) return Failed(kCliFailed, "No ROM image to write");
    std::string target = rom.target;
    return Replaced(PlatReplaceHeld(&rom, image, size_t(size)), target.c_str());
}

Verdict CliWriteFile(const char* path, const uint8_t* data, size_t size)
{
    return Replaced(PlatReplaceFile(path, data, size, PLAT_REPLACE_SYNC | PLAT_REPLACE_LINK), path);
}
