// rom_file.cpp - tarnsamples' ROM file: read whole (locked while a command changes it) and
// replaced atomically by a new file renamed over it, so a failed command leaves it as it was.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"

static PlatHeldFile rom;  // held from the load to the end of the command

Verdict CliLoadRom(const char* path, bool forWrite)
{
    if (PlatHoldFile(path, forWrite, &rom) != 0)
        return Failed(kCliFailed, "Invalid ROM path: %s (%s)", path, strerror(errno));
    if (!rom.regular) {
        CliReleaseRom();
        return Failed(kCliFailed, "Invalid ROM path: %s (%s)", path, "not a regular file");
    }
    // The window reads the size as a signed 32-bit number: anything past that is refused too.
    if (rom.length < kMinROMSize || rom.length > 0x7FFFFFFF) {
        CliReleaseRom();
        return Failed(kCliFailed, "%s", kRomTooSmall);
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
    // The message names the file that is replaced, a link's target rather than the link.
    std::string target = PlatReplaceTarget(path);
    return Replaced(PlatReplaceFile(target.c_str(), data, size, 1), target.c_str());
}
