// cmd_setup.cpp - tarnsamples setup ROM OFFSET [--force]: builds a fresh sample bank at a file
// offset and points the game at it.
#include "bank/SPCM.h"
#include "bank/rules.h"
#include "files/FileIO.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"

// Loads a ROM, checks that it has no bank yet and that the chosen place will do, builds the bank
// there, loads it and writes the ROM. The checks in Setup come before SPCMSetupROM, the step that
// builds, so a refusal leaves the loaded ROM as it was. The bank's place is printed only after the
// ROM has been written.
static const char kSetupHelp[] =
    "Usage: tarnsamples setup ROM OFFSET [--force] [--wait]\n"
    "Builds a fresh sample bank, holding the game's stock samples, in the 32,768 bytes at\n"
    "file OFFSET and points the game at it. OFFSET is hexadecimal digits without a prefix\n"
    "and must be the first byte of a bank: 200h plus a multiple of 8000h (80200, 88200,\n"
    "90200, ...), from 8200 to 3F8200, with the whole bank inside the ROM. A ROM that\n"
    "already has a sample bank is refused.\n"
    "The 32,768 bytes must be vacant (all 0x00 or all 0xFF); otherwise setup says how many\n"
    "hold data and whether a RATS tag lies there, and changes nothing.\n"
    "  --force   build the bank there anyway, overwriting what those bytes hold.\n"
    CLI_WAIT_HELP;

// Builds the bank at the offset text in the loaded ROM and writes the ROM.
static Verdict Setup(const char* rom, const char* offsetText, bool force)
{
    if (SPCMCheckPresence())
        return Failed(kCliFailed, "%s already has a sample bank; it is never set up twice.", rom);
    int32_t offset = 0;
    // Turns the text into a checked offset first, because OccupiedRefused goes on to judge the
    // bytes at that place.
    if (Verdict v = RuleBankOffset(offsetText, FIOGetROMSize(), &offset); !v) return v;
    if (Verdict v = OccupiedRefused(offset, force); !v) return v;
    // Only 1 counts as success here; 0 and every other value are reported as a failure.
    if (SPCMSetupROM(offset) != 1)
        return Failed(kCliFailed, "The sample bank could not be built at %Xh", unsigned(offset));
    // Loads the bank just built, so that PrintBank in CmdSetup has it to show, and a bank that
    // does not load stops the command before the ROM file is replaced.
    if (Verdict v = SPCMLoad(); !v) return v;
    return CliReplaceRom();
}

int CmdSetup(int argc, char** argv)
{
    Args a;
    a.command = "setup";
    a.helpText = kSetupHelp;
    if (Verdict v = ParseArgs(argc, argv, kOptForce | kOptWait, a); !v) return Report(v);
    if (a.help) return Help(a);
    if (a.pos.size() != 2) return Report(Usage(a, "setup takes a ROM and an OFFSET"));
    // Uses CliLoadRom where the other commands use OpenBank, since a ROM without a bank is the
    // normal case here.
    if (Verdict v = CliLoadRom(a.pos[0], true, a.wait); !v) return Report(v);
    if (Verdict v = Setup(a.pos[0], a.pos[1], a.force); !v) return Report(v);
    PrintBank();
    return kCliDone;
}
