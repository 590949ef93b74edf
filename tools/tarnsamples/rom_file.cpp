// rom_file.cpp - tarnsamples' ROM file: read whole (locked while a command changes it) and
// replaced atomically by a new file renamed over it, so a failed command leaves it as it was.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"

// Smallest ROM the window accepts: 1 MiB of cartridge data behind the 512-byte header.
static const long long kMinRomSize = 1049088;

static PlatHeldFile rom;  // held from the load to the end of the command

int CliLoadRom(const char* path, bool forWrite)
{
    if (PlatHoldFile(path, forWrite, &rom) != 0) {
        CliError("Invalid ROM path: %s (%s)", path, strerror(errno));
        return 1;
    }
    if (!rom.regular) {
        CliError("Invalid ROM path: %s (%s)", path, "not a regular file");
        CliReleaseRom();
        return 1;
    }
    // The window reads the size as a signed 32-bit number: anything past that is refused too.
    if (rom.length < kMinRomSize || rom.length > 0x7FFFFFFF) {
        CliError("An unexpanded ROM does not have any vacant banks.\nExpand it and try again.");
        CliReleaseRom();
        return 1;
    }
    size_t size = size_t(rom.length);
    uint8_t* block = (uint8_t*)malloc(size);
    if (!block) {
        CliError("Not enough memory for the ROM image (%zu bytes)", size);
        CliReleaseRom();
        return 1;
    }
    if (PlatReadHeld(&rom, block, size) != 0) {
        CliError("Cannot read the ROM file %s (%s)", path, strerror(errno));
        free(block);
        CliReleaseRom();
        return 1;
    }
    FIOAdoptImage(SPCMGetPPtr(), block, int(size));
    return 0;
}

void CliReleaseRom() { PlatReleaseFile(&rom); }

int CliIsRomFile(const char* path) { return PlatIsHeldFile(&rom, path); }

// Reports a replacement that failed; 0 when it succeeded.
static int Replaced(int result, const char* target)
{
    if (result == PLAT_REPLACE_NO_NEW_FILE) {
        CliError("Cannot write %s: cannot create a new file beside it (%s)", target,
                 strerror(errno));
        return 1;
    }
    if (result != PLAT_REPLACED) {
        CliError("Cannot write %s (%s); it is unchanged", target, strerror(errno));
        return 1;
    }
    return 0;
}

int CliReplaceRom()
{
    const uint8_t* image = SPCMGetPtr();
    int size = FIOGetROMSize();
    if (!image || size <= 0) {
        CliError("No ROM image to write");
        return 1;
    }
    std::string target = rom.target;
    return Replaced(PlatReplaceHeld(&rom, image, size_t(size)), target.c_str());
}

int CliWriteFile(const char* path, const uint8_t* data, size_t size)
{
    // The message names the file that is replaced, a link's target rather than the link.
    std::string target = PlatReplaceTarget(path);
    return Replaced(PlatReplaceFile(target.c_str(), data, size, 1), target.c_str());
}
