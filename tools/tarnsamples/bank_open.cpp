// bank_open.cpp - the steps of several tarnsamples commands on the bank: opening it, showing
// its place, and refusing the place of a new one that is not vacant.
#include <cstdio>

#include "bank/SPCM.h"
#include "tools/tarnsamples/cli.h"

Verdict OpenBank(const char* rom, bool forWrite, bool* romRead, bool wait)
{
    if (Verdict v = CliLoadRom(rom, forWrite, wait); !v) return v;
    if (romRead) *romRead = true;
    if (!SPCMCheckPresence())
        return Failed(kCliFailed, "%s has no sample bank.\nRun '%s setup ROM OFFSET' to build one first.",
                      rom, kCliName);
    return SPCMLoad();
}

void PrintBank()
{
    uint32_t snes = SPCMBankAddress();
    printf("Bank: %Xh ($%02X:%04X)\n", unsigned(SPCMBankOffset()), unsigned(snes >> 16) & 0xFF,
           unsigned(snes & 0xFFFF));
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
}

Verdict OccupiedRefused(int32_t offset, bool force)
{
    bool rats = false;
    uint32_t data = SPCMBankDataBytes(offset, &rats);
    if (data == 0 || force) return Done();
    char facts[256];
    SPCMBankOccupiedText(offset, data, rats, facts, sizeof facts);
    return Failed(kCliFailed, "%s\nGive --force to overwrite them.", facts);
}
