// cmd_delete.cpp - tarnsamples delete ROM SLOT: deletes a sample and closes the gap it leaves.
#include <cstdio>

#include "bank/SPCM.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"

// Settles the arguments before the ROM is opened, deletes the sample in the loaded bank, then
// replaces the ROM; the sizes are printed only once that replace has succeeded.
static const char kDeleteHelp[] =
    "Usage: tarnsamples delete ROM SLOT [--wait]\n"
    "Deletes the sample in SLOT; everything above it moves down to close the gap and the\n"
    "free space grows by its size. An unused slot is refused.\n"
    CLI_WAIT_HELP;

int CmdDelete(int argc, char** argv)
{
    Args a;
    a.command = "delete";
    a.helpText = kDeleteHelp;
    int slot = 0;
    if (Verdict v = ParseArgs(argc, argv, kOptWait, a); !v) return Report(v);
    if (a.help) return Help(a);
    if (a.pos.size() != 2) return Report(Usage(a, "delete takes a ROM and a SLOT"));
    if (Verdict v = SlotArg(a, a.pos[1], &slot); !v) return Report(v);
    if (Verdict v = OpenBank(a.pos[0], true, nullptr, a.wait); !v) return Report(v);
    // A start of 0 marks an unused slot, so this returns before anything is changed or written.
    if (SPCMFetchStart(slot) == 0)
        return Report(Failed(kCliFailed, "Slot %.2X is unused; there is nothing to delete.", slot));
    // Read as unsigned 16 bits: a size of 9000h prints as 36864, not as a negative number.
    int freed = uint16_t(SPCMDeleteSample(slot));
    // Must precede CliReplaceRom, or the file would be replaced without the deletion.
    SPCMStore();
    if (Verdict v = CliReplaceRom(); !v) return Report(v);
    printf("Slot: %.2X\n", slot);
    printf("Freed: %d bytes\n", freed);
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
    return kCliDone;
}
