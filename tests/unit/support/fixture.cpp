// fixture.cpp - shared helpers of the unit tests: ROM images handed to the core and read back.
#include "support/fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "demo/demorom.h"

// Moves ROM images between byte vectors and the core's single loaded image, which the core's own
// functions then work on. DemoRomWithBank chains the steps: it loads the demo ROM, lets the core's
// setup build the bank in that image and copies the result out.
uint8_t* AdoptRom(const std::vector<uint8_t>& rom)
{
    // malloc(0) may return null, so an empty rom still gets one byte.
    uint8_t* block = (uint8_t*)malloc(rom.empty() ? 1 : rom.size());
    if (!rom.empty()) memcpy(block, rom.data(), rom.size());
    FIOAdoptImage(SPCMGetPPtr(), block, int(rom.size()));
    return SPCMGetPtr();
}

std::vector<uint8_t> CurrentRom()
{
    const uint8_t* p = SPCMGetPtr();
    return std::vector<uint8_t>(p, p + FIOGetROMSize());
}

const std::vector<uint8_t>& DemoRom()
{
    static const std::vector<uint8_t> rom = demorom::Image();
    return rom;
}

std::vector<uint8_t> DemoRomWithBank(uint32_t bankOffset)
{
    AdoptRom(DemoRom());
    if (SPCMSetupROM(int(bankOffset)) != 1) return {};
    return CurrentRom();
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void SetLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool LinkTool(const std::string& dir, const char* toolPath)
{
    return symlink(toolPath, (dir + "/snesbrr.exe").c_str()) == 0;
}
