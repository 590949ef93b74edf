// cli.h - what the tarnsamples commands share: their arguments and the usage message, the
// error and warning lines, the slot and number parsers, the ROM file and the opened bank.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/verdict.h"

// Exit codes of every command.
enum CliExit { kCliDone = 0, kCliFailed = kVerdictRefused, kCliUsage = 2 };

extern const char kCliName[];  // "tarnsamples", as messages name the program

// The options a command takes beyond --help (an insert takes its own as well).
enum : unsigned {
    kOptJson = 1, kOptPitch = 16, kOptLoopBlock = 32, kOptAll = 64, kOptForce = 128,
    kOptDryRun = 256, kOptRaw = 512, kOptWait = 1024,
};

struct InsertOptions;

// A command's arguments: the positionals after the command, and the options it was given.
struct Args {
    const char* command = nullptr;   // "list", ...; null for the program itself
    const char* helpText = nullptr;  // the command's --help text
    std::vector<const char*> pos;
    const char* pitch = nullptr;      // --pitch P (hexadecimal)
    const char* loopBlock = nullptr;  // --loop-block N (decimal block of a raw .brr stream)
    const char* all = nullptr;        // --all DIR
    bool json = false;                // --json
    bool force = false;               // --force
    bool dryRun = false;              // --dry-run
    bool raw = false;                 // --raw
    bool wait = false;                // --wait
    bool help = false;                // --help
};

// Splits argv[2..] into positionals and the options in allowed; with insert given, every
// other long option is one of the insert options. Done, or the usage failure (exit 2).
Verdict ParseArgs(int argc, char** argv, unsigned allowed, Args& a,
                  InsertOptions* insert = nullptr);
// The usage failure for problem (exit 2): the problem, the first line of the command's help
// and where to find the rest.
Verdict Usage(const Args& a, const std::string& problem);
// The slot argument text; the usage failure when it names none.
Verdict SlotArg(const Args& a, const char* text, int* slot);
// Prints the command's help on stdout; exit 0.
int Help(const Args& a);

// Prints a failed verdict's message as "Error: ..." on stderr; returns its exit code.
int Report(const Verdict& v);
// Prints "Warning: text" on stderr.
void Warn(const std::string& text);

// A slot as the window's list names it: one or two hexadecimal digits, 00 to 3F. Decimal is
// not accepted ("10" is slot 10h). False for anything else.
bool CliParseSlot(const char* text, int* slot);
// Decimal digits only (no sign, no blanks), at most max. False for anything else.
bool CliParseDecimal(const char* text, uint32_t max, uint32_t* value);
// True when name ends in ext, letters compared without case.
bool HasExtension(const char* name, const char* ext);

// The largest ROM read: no SNES cartridge holds more than 8 MiB.
constexpr long long kRomFileLimit = 64ll << 20;

// Opens the ROM file and makes its whole content the core's ROM image (FIOAdoptImage).
// forWrite: opened for writing and locked until CliReleaseRom, with the lock that the window
// and both builds of the tools take; a ROM that another program holds is refused at once
// ("ROM is in use by another program", with its process id when known) or, with wait, waited
// for (said on stderr). A read-only ROM is refused for writing. The ROM must be a regular
// file of at most kRomFileLimit bytes. Refused files get the window's messages where it has one.
Verdict CliLoadRom(const char* path, bool forWrite, bool wait = false);
// Writes the core's whole ROM image to a new file beside the ROM and renames it over the
// ROM, keeping the file's permissions. On failure the ROM file is as it was and no new
// file is left.
Verdict CliReplaceRom();
// Closes the ROM file and drops its lock.
void CliReleaseRom();
// 1 when path names the loaded ROM file itself (so writing it would overwrite the ROM).
int CliIsRomFile(const char* path);
// Writes size bytes to path the same atomic way (a new file renamed over any old one). A link
// at path is replaced by the file, never written through: an export writes where it was told.
Verdict CliWriteFile(const char* path, const uint8_t* data, size_t size);
// What the help of every command that changes the ROM says about --wait and the lock.
#define CLI_WAIT_HELP                                                                      \
    "  --wait    while another program holds the ROM (the window, or another run of\n"     \
    "            tarnsamples, of either build), wait for it, saying so on stderr. Without\n" \
    "            it such a ROM is refused at once: \"ROM is in use by another program\"\n"  \
    "            (with its PID when known), exit 1.\n"

// Loads the ROM and its bank for a command that needs one (CliLoadRom's forWrite and wait).
// romRead (when given) is set once the ROM file itself has been read, so that a failure after
// it is the bank's.
Verdict OpenBank(const char* rom, bool forWrite, bool* romRead = nullptr, bool wait = false);
// Prints the bank's place and its free space, as list and setup show them.
void PrintBank();
// Refuses the place of a new bank when it is not vacant, unless force: says how many bytes
// hold data there and whether a RATS tag lies there.
Verdict OccupiedRefused(int32_t offset, bool force);
