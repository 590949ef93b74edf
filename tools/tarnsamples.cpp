// tarnsamples.cpp - the command-line twin of the window: lists, sets up, inserts into, deletes
// from and exports the sample bank of a ROM, over the same core, with the window's rules; and
// builds a whole bank from a manifest, or writes one out as files.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "bank/brrfile.h"
#include "bank/rules.h"
#include "brr/brr.h"
#include "brr/fit.h"
#include "brr/version.h"
#include "brr/wav.h"
#include "files/FileIO.h"
#include "platform/platform.h"
#include "tools/tarnsamples/bankplan.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/insert.h"
#include "tools/tarnsamples/manifest.h"

// Parses one command from argv and carries it out on a ROM image that the core holds in memory;
// the loaded ROM and its bank are shared state, so most functions here read them without being
// handed them. main picks a Cmd function, which checks its arguments, loads the ROM, works on the
// bank and returns the exit status. Insert, delete and apply change the bank in memory, then call
// SPCMStore and CliReplaceRom in that order, so a refusal on the way leaves the file alone. Apply
// turns a manifest into samples and a plan before it touches any slot.
static const char kName[] = "tarnsamples";

// What the user gave on the command line beyond the positional arguments (the insert
// options of a WAV file go into its InsertOptions).
struct Options {
    const char* pitch = nullptr;   // --pitch P (hexadecimal)
    const char* loopBlock = nullptr;  // --loop-block N (decimal block of a raw .brr stream)
    const char* all = nullptr;     // --all DIR
    bool json = false;             // --json
    bool force = false;            // --force
    bool dryRun = false;           // --dry-run
    bool help = false;             // --help
};

// Which options a command takes.
enum : unsigned {
    // Each value is a bit of its own, so a command passes ParseArgs the options it takes as one
    // OR-ed mask; an option whose bit is not set falls through to the unknown-option message.
    kOptJson = 1, kOptPitch = 16,
    kOptLoopBlock = 32, kOptAll = 64, kOptForce = 128, kOptDryRun = 256,
};

// Usage prints a help text only up to its first newline, so the first line of this and of each
// command's help has to stand alone as a synopsis.
static const char kTopHelp[] =
    "Usage: tarnsamples COMMAND ROM [ARGUMENTS] [OPTIONS]\n"
    "Manages the instrument samples in the sample bank of a headered LoROM SNES ROM,\n"
    "with the same bank format, rules and messages as the Tarn Samples window.\n"
    "\n"
    "Commands:\n"
    "  list ROM [--json]           the bank's place, the free space and the 64 slots\n"
    "  setup ROM OFFSET [--force]  build a sample bank at a hexadecimal file offset\n"
    "  insert ROM SLOT WAV [--rate HZ | --fit] [--loop N|smpl [--loop-end M]]\n"
    "         [--loop-range R] [--gauss] [--replace] [--json]\n"
    "                              encode a WAV file and store it in an unused slot\n"
    "  insert ROM SLOT FILE.brr [--loop-block N] [--replace]\n"
    "                              store a BRR stream as it is, after checking it\n"
    "  delete ROM SLOT             delete a sample and close the gap it leaves\n"
    "  export ROM SLOT OUT [--pitch P]\n"
    "                              write a sample as raw BRR (.brr) or as WAV (.wav)\n"
    "  export ROM --all DIR [--pitch P] [--force]\n"
    "                              write every sample and a manifest, DIR/bank.toml\n"
    "  apply ROM MANIFEST [--dry-run] [--json] [--force]\n"
    "                              make the bank what a manifest says, in one step\n"
    "\n"
    "SLOT is written as in the window's list: hexadecimal, 00 to 3F (one digit will do).\n"
    "Decimal is not accepted: 10 is slot 10h, the seventeenth. OFFSET and P are hexadecimal\n"
    "without a prefix; N, M, R and HZ are decimal.\n"
    "\n"
    "A command that changes the ROM writes the whole image to a new file in the ROM's\n"
    "directory and renames it over the ROM only after every step succeeded, so a failed\n"
    "command leaves the ROM file exactly as it was.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (an \"Error:\" line on stderr says why),\n"
    "2 wrong usage. 'tarnsamples COMMAND --help' describes one command; --version.\n";

// The keys named here are written out by hand in CmdList's format strings; a key changed in one
// place has to be changed in the other.
static const char kListHelp[] =
    "Usage: tarnsamples list ROM [--json]\n"
    "Shows the sample bank of ROM: its file offset and SNES address, the free space and\n"
    "the 64 slots with start, loop (hexadecimal, as the window shows them) and size in\n"
    "bytes. An unused slot shows 0h, 0h and 0.\n"
    "  --json   the same as one JSON document: {\"rom\", \"bank\": {\"offset\", \"offset_hex\",\n"
    "           \"snes\"}, \"free\", \"slots\": [{\"slot\", \"index\", \"used\", \"start\",\n"
    "           \"start_hex\", \"loop\", \"loop_hex\", \"size\"}, ...]}; numbers are decimal.\n";

// For example, 80200 is 200h + 10h * 8000h, and the highest place, 3F8200, is 200h + 7Fh * 8000h.
static const char kSetupHelp[] =
    "Usage: tarnsamples setup ROM OFFSET [--force]\n"
    "Builds a fresh sample bank, holding the game's stock samples, in the 32,768 bytes at\n"
    "file OFFSET and points the game at it. OFFSET is hexadecimal digits without a prefix\n"
    "and must be the first byte of a bank: 200h plus a multiple of 8000h (80200, 88200,\n"
    "90200, ...), from 8200 to 3F8200, with the whole bank inside the ROM. A ROM that\n"
    "already has a sample bank is refused.\n"
    "The 32,768 bytes must be vacant (all 0x00 or all 0xFF); otherwise setup says how many\n"
    "hold data and whether a RATS tag lies there, and changes nothing.\n"
    "  --force   build the bank there anyway, overwriting what those bytes hold.\n";

// Worked numbers for the formulas in this text: a stored loop start of 1000 gives (1000 + 15) >> 4
// = 63 blocks, so the loop address is start + 567 (237h). A rate of 16000 Hz gives 16000 * 4096 /
// 32000 = 2048, pitch 800. A loop body of 100 samples is repeated 4 times, since 400 is the first
// multiple of 100 that is also a multiple of 16.
static const char kInsertHelp[] =
    "Usage: tarnsamples insert ROM SLOT WAV [--rate HZ | --fit] [--loop N|smpl [--loop-end M]]\n"
    "                          [--loop-range R] [--gauss] [--replace] [--json]\n"
    "       tarnsamples insert ROM SLOT FILE.brr [--loop-block N] [--replace]\n"
    "Encodes WAV into BRR and stores it in SLOT at the end of the used data, then prints\n"
    "the slot, start, loop, size, the loop start, the rate, the loop's length in samples\n"
    "and blocks, the DSP pitch at which the sample plays at its recorded pitch (rate x\n"
    "4096 / 32000, hexadecimal: the value for the game's instrument table) and the free\n"
    "space left. A used slot is refused unless --replace is given. The WAV's channels are\n"
    "mixed to mono; its rate is kept unless --rate or --fit is given.\n"
    "  --rate HZ       resample to HZ (decimal, 1000 to 128000) with libsoxr at its\n"
    "                  very-high quality before encoding\n"
    "  --fit           resample to the highest rate, at most the file's own, at which the\n"
    "                  sample fits the free space (after --replace's delete). With a loop,\n"
    "                  rates at which the loop is a whole number of 16-sample blocks need\n"
    "                  no repeating: the highest of them that fits is taken (it may have a\n"
    "                  fraction of a hertz). Refused when nothing fits from 2000 Hz up.\n"
    "  --loop N        loop from input sample N (decimal, at the file's own rate; 0 means\n"
    "                  no loop). The loop address is start + ((N' + 15) >> 4) * 9, whole\n"
    "                  9-byte BRR blocks, N' the loop start at the stored rate.\n"
    "                  The body (N to the end) is repeated until it fills whole 16-sample\n"
    "                  blocks: 16 times for an odd length, so a loop can make it large.\n"
    "  --loop smpl     loop as the WAV file's smpl chunk says: its first loop, which must\n"
    "                  be a forward loop, from its start to its end (included)\n"
    "  --loop-end M    the loop's last input sample by hand. The encoder loops from the\n"
    "                  loop start to the end of its input, so the input is cut after the\n"
    "                  loop's end; without one the loop runs to the last sample.\n"
    "  --loop-range R  try the loop starts N - R/2 to N + R/2 - 1 and keep the one with\n"
    "                  the smallest encoding (the lowest among equal sizes). R is decimal,\n"
    "                  at least 2. Progress is shown on stderr when it is a terminal.\n"
    "  --gauss         encode for what the console plays at pitch 1000 (snesbrr -g): the\n"
    "                  data is chosen so that the output through the console's\n"
    "                  interpolation, which softens the treble, comes closest to the WAV.\n"
    "                  The same size as without it.\n"
    "  --replace       delete the sample in a used SLOT first; the new one goes to the end.\n"
    "  --json          the report as one JSON document: {\"rom\", \"slot\", \"index\",\n"
    "                  \"start\", \"start_hex\", \"loop\", \"loop_hex\", \"size\", \"free\",\n"
    "                  \"rate\", \"file_rate\", \"resampled\", \"loop_start\" (null: no loop),\n"
    "                  \"loop_length\", \"loop_blocks\", \"unrolled\", \"pitch\",\n"
    "                  \"pitch_hex\"}; numbers are decimal.\n"
    "A loop that starts at the first sample is stored after one pass of the loop.\n"
    "A .brr file is stored as it is, with no re-encoding. One of 9k + 2 bytes starts with\n"
    "its loop offset in bytes (2 bytes, little-endian; 0 with no LOOP flag means no loop);\n"
    "one of 9k bytes is a raw stream. The stream is refused when its last block has no END\n"
    "flag, an earlier block has one, LOOP and the loop disagree, or the loop is no block of\n"
    "the stream; a loop block with a filter other than 0, and decoded values the console's\n"
    "interpolation would wrap, are stored with a warning.\n"
    "  --loop-block N  the loop of a raw stream: block N (decimal, from 0).\n";

static const char kDeleteHelp[] =
    "Usage: tarnsamples delete ROM SLOT\n"
    "Deletes the sample in SLOT; everything above it moves down to close the gap and the\n"
    "free space grows by its size. An unused slot is refused.\n";

static const char kExportHelp[] =
    "Usage: tarnsamples export ROM SLOT OUT [--pitch P]\n"
    "       tarnsamples export ROM --all DIR [--pitch P] [--force]\n"
    "Writes the sample stored in SLOT to OUT: its raw BRR bytes when OUT ends in .brr, or\n"
    "the sound the window's preview plays when OUT ends in .wav (16-bit mono, 32,000 Hz).\n"
    "  --pitch P   the pitch of the WAV rendering, hexadecimal 0 to 3FFF (default 1000,\n"
    "              one BRR sample per output sample).\n"
    "  --all DIR   write every used slot NN as DIR/NN.brr (its stream, behind the 2-byte\n"
    "              loop offset when it loops) and DIR/NN.wav, and DIR/bank.toml, a manifest\n"
    "              naming every slot: the used ones in the order their bytes lie in the\n"
    "              bank, slots that share a start as same-as, the unused ones as empty.\n"
    "              'tarnsamples apply' builds the same bank from it. DIR is made if needed.\n"
    "  --force     overwrite files that are already there (refused otherwise).\n";

static const char kApplyHelp[] =
    "Usage: tarnsamples apply ROM MANIFEST [--dry-run] [--json] [--force]\n"
    "Makes the sample bank of ROM what the manifest (TOML) says, in one atomic replace.\n"
    "  [bank] offset = \"80200\"    builds a bank there when the ROM has none\n"
    "  [[sample]]                 one entry per slot; slots not named are left as they are\n"
    "  slot = \"1A\"                hexadecimal, 00 to 3F\n"
    "  file = \"flute.wav\"         a .wav to encode or a .brr to store, relative to MANIFEST\n"
    "  loop = 1200, loop-range = 32    the insert options, by the same names (.wav): loop\n"
    "                             (a number or \"smpl\"), loop-end, loop-range, rate, fit,\n"
    "                             gauss\n"
    "  loop-block = 4             the loop of a raw .brr stream\n"
    "  empty = true               the slot is emptied: what it holds is deleted\n"
    "  same-as = \"03\"             the slot shares the start of slot 03\n"
    "It first prints the plan: for each entry, kept (the slot holds these bytes already),\n"
    "inserted, replaced, deleted, empty or shared, with the size and the free space after\n"
    "it. Deletions go first, then the new samples at the end of the used data in the\n"
    "manifest's order. Entries with fit = true share the space the others leave, each at\n"
    "the same fraction of its own rate, the highest that fits (in steps of 0.01%); one\n"
    "alone takes the rate insert's --fit would choose for that space.\n"
    "A plan that does not fit is refused with the shortfall in bytes; a plan that changes\n"
    "nothing writes nothing and says so.\n"
    "  --dry-run   print the plan and stop; the ROM is not written.\n"
    "  --force     build the [bank] even where its 32,768 bytes are not vacant, as setup.\n"
    "  --json      print the plan as one JSON document: {\"rom\", \"manifest\", \"dry_run\",\n"
    "              \"changed\", \"free\", \"rows\": [{\"slot\", \"line\", \"action\", \"size\",\n"
    "              \"free_after\"}, ...], \"fit\": {\"percent\", \"slots\": [{\"slot\", \"rate\",\n"
    "              \"pitch\"}, ...]} when entries fit}.\n";

// Asked-for help is a success and goes to stdout; the usage line after a mistake goes to stderr
// through Usage. Returning the status lets a command end with "return Help(...)".
static int Help(const char* text)
{
    fputs(text, stdout);
    return kCliDone;
}

// Refuses with a message: exit code 1.
static int Refuse(const char* text)
{
    // The text goes through "%s" so that a percent sign in it, from a file name for instance, is
    // not read as a format.
    CliError("%s", text);
    return kCliFailed;
}

// Reports wrong usage on stderr: the problem, the first line of help, and where to find the rest.
// A null command stands for the program as a whole, so the hint then names no command. The result
// is always kCliUsage, for callers to return directly.
static int Usage(const char* help, const char* command, const char* problem)
{
    CliError("%s", problem);
    // Cuts the help at its first newline; a text without one is printed whole. The precision
    // argument of "%.*s" has to be an int, hence the cast.
    const char* end = strchr(help, '\n');
    fprintf(stderr, "%.*s\n", int(end ? end - help : (long)strlen(help)), help);
    if (command)
        fprintf(stderr, "Try '%s %s --help'.\n", kName, command);
    else
        fprintf(stderr, "Try '%s --help'.\n", kName);
    return kCliUsage;
}

// Matches "--name", "--name VALUE" and "--name=VALUE".
static bool TakeValue(const char* name, int argc, char** argv, int* i, const char** value,
                      bool* missing)
{
    // The result says whether the argument is this option at all, not whether a value was found. A
    // missing value is flagged through missing, so that ParseArgs can name the option instead of
    // calling it unknown.
    size_t n = strlen(name);
    const char* a = argv[*i];
    if (strncmp(a, name, n) != 0) return false;
    // "--pitch=800" has '=' at index 7, the length of the name, so the value starts at index 8.
    // "--all=" yields an empty string rather than null, which callers have to check for
    // themselves.
    if (a[n] == '=') {
        *value = a + n + 1;
        return true;
    }
    // The prefix matched but the name goes on, as in "--allow" for "--all": a different option.
    if (a[n] != '\0') return false;
    // The option is the last argument. i is left where it is, and the true result keeps ParseArgs
    // from trying its other branches.
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    // i now stands on the value, so the loop in ParseArgs steps past it and does not take it for a
    // positional argument. A value that starts with a dash is accepted too.
    return true;
}

// Splits the arguments after the command into positionals and the options in allowed; with
// insert given, every other long option is one of the insert options. Returns kCliDone, or
// kCliUsage after the usage message.
static int ParseArgs(int argc, char** argv, unsigned allowed, const char* help,
                     const char* command, std::vector<const char*>& pos, Options& opt,
                     InsertOptions* insert = nullptr)
{
    bool optionsDone = false;
    // argv[0] is the program and argv[1] the command that main has already matched.
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        // A lone "-" counts as positional, and so does everything after "--", which makes a file
        // name that starts with a dash possible.
        if (optionsDone || a[0] != '-' || a[1] == '\0') {
            pos.push_back(a);
            continue;
        }
        // a keeps pointing at the option even after TakeValue has moved i, so the message about a
        // missing value names the option.
        bool missing = false;
        char problem[160];
        // The order of the tests matters: --help and the masked options are tried first, and only
        // what is left reaches the insert options. For the insert command that includes --json and
        // --replace, which land in InsertOptions and not in Options.
        if (!strcmp(a, "--")) optionsDone = true;
        else if (!strcmp(a, "--help") || !strcmp(a, "-h")) opt.help = true;
        else if ((allowed & kOptJson) && !strcmp(a, "--json")) opt.json = true;
        else if ((allowed & kOptForce) && !strcmp(a, "--force")) opt.force = true;
        else if ((allowed & kOptDryRun) && !strcmp(a, "--dry-run")) opt.dryRun = true;
        else if ((allowed & kOptLoopBlock) && TakeValue("--loop-block", argc, argv, &i, &opt.loopBlock, &missing)) {}
        else if ((allowed & kOptAll) && TakeValue("--all", argc, argv, &i, &opt.all, &missing)) {}
        else if ((allowed & kOptPitch) && TakeValue("--pitch", argc, argv, &i, &opt.pitch, &missing)) {}
        else if (insert && a[1] == '-') {
            // --name, --name VALUE or --name=VALUE, the name without its dashes.
            std::string name = a + 2;
            // Stays null when no value was given, either because the option takes none or because
            // it is the last argument; InsertOptionSet is then the one to accept or reject that.
            const char* value = nullptr;
            // "--rate=16000" is split here: value points behind the '=' inside argv, and the name
            // is cut down to "rate". Value points into argv and not into name, so it outlives this
            // block.
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = a + 2 + eq + 1;
                name.resize(eq);
            } else if (InsertOptionTakesValue(name.c_str()) && i + 1 < argc) {
                value = argv[++i];
            }
            // InsertOptionSet returns the text of a problem, or null when the option was taken.
            if (const char* p = InsertOptionSet(*insert, name.c_str(), value))
                return Usage(help, command, p);
        } else {
            // The precision limits how much of the user's text is copied, so a very long argument
            // still leaves a readable message in the fixed buffer.
            snprintf(problem, sizeof problem, "Unknown option for %s: %.60s", command, a);
            return Usage(help, command, problem);
        }
        if (missing) {
            snprintf(problem, sizeof problem, "%.40s needs a value", a);
            return Usage(help, command, problem);
        }
    }
    return kCliDone;
}

// Loads the ROM and its bank for a command that needs one. 0 ready, 1 refused.
static int OpenBank(const char* rom, bool forWrite)
{
    // The order is fixed: the presence check looks at the loaded ROM, and the bank can be read in
    // only once it is known to be there. The messages for a failed load come from CliLoadRom, so
    // none is added here.
    if (CliLoadRom(rom, forWrite)) return 1;
    if (!SPCMCheckPresence()) {
        CliError("%s has no sample bank.\nRun '%s setup ROM OFFSET' to build one first.", rom,
                 kName);
        return 1;
    }
    // Any nonzero result counts as a refusal with the callers, which test this function's result
    // as a plain truth value.
    return SPCMReadIn(nullptr);
}

// The bank's first byte: 8 bytes before the first upload block, where the pointer points.
static uint32_t BankOffset()
{
    // The pointer is turned into a file offset first and the 8 bytes are taken off after that. For
    // a bank at 80200h the pointer leads to 80208h, and 80208h - 8 is the offset the user gave to
    // setup. CmdApply compares this value with the manifest's offset, so both have to mean the
    // bank's first byte.
    return uint32_t(AddrLOROMPC(int(AddrReadBankPointer(SPCMGetPtr())))) - 8u;
}

// Writes the bank's first byte as a SNES address, bank byte and 16-bit address apart. It subtracts
// the same 8 bytes as BankOffset, but from the SNES pointer: an address part of 8008h becomes
// 8000h.
static void BankAddress(char* buf, size_t size)
{
    uint32_t bank = AddrReadBankPointer(SPCMGetPtr()) - 8u;
    snprintf(buf, size, "$%02X:%04X", unsigned(bank >> 16) & 0xFF, unsigned(bank & 0xFFFF));
}

static void PrintBank()
{
    char snes[16];
    BankAddress(snes, sizeof snes);
    printf("Bank: %Xh (%s)\n", unsigned(BankOffset()), snes);
    // The count is read as 16 unsigned bits, so 8000h bytes or more do not print as a negative
    // number. The same cast is used wherever a start, loop, size or free count comes from the
    // core.
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
}

static int CmdList(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptJson, kListHelp, "list", pos, opt)) return kCliUsage;
    // Help is answered before the positional arguments are counted, so "list --help" works without
    // a ROM.
    if (opt.help) return Help(kListHelp);
    if (pos.size() != 1) return Usage(kListHelp, "list", "list takes one ROM");
    // Opened for reading only, since nothing is written back.
    if (OpenBank(pos[0], false)) return kCliFailed;

    char snes[16];
    BankAddress(snes, sizeof snes);
    if (!opt.json) {
        PrintBank();
        printf("Slot  Use     Start  Loop   Size\n");
        for (int i = 0; i < 64; i++) {
            // A start of 0 is what marks a slot as unused, here and in every command that checks a
            // slot.
            unsigned s = uint16_t(SPCMFetchStart(i)), l = uint16_t(SPCMFetchLoop(i));
            // The size is asked for only when the slot is used; an unused one shows 0.
            int size = s ? int(uint16_t(SPCMGetSampleSize(i))) : 0;
            // The longest text is "FFFFh", five characters and the terminator.
            char start[8], loop[8];
            snprintf(start, sizeof start, "%Xh", s);
            snprintf(loop, sizeof loop, "%Xh", l);
            printf("%.2X    %-7s %-6s %-6s %d\n", i, s ? "Used" : "Unused", start, loop, size);
        }
        return kCliDone;
    }
    // CliJsonString supplies the quotes around the name as well, so none are written here. The
    // document is collected in a string and printed in one go.
    std::string j = "{\n  \"rom\": " + CliJsonString(pos[0]) + ",\n";
    char buf[256];
    snprintf(buf, sizeof buf,
             "  \"bank\": {\"offset\": %u, \"offset_hex\": \"%Xh\", \"snes\": \"%s\"},\n"
             "  \"free\": %d,\n  \"slots\": [\n",
             unsigned(BankOffset()), unsigned(BankOffset()), snes, int(uint16_t(SPCMGetFree())));
    j += buf;
    for (int i = 0; i < 64; i++) {
        // Each slot appears under two numbers: "slot" is the hexadecimal text the commands take,
        // "index" the same number in decimal, so slot "1A" has index 26.
        unsigned s = uint16_t(SPCMFetchStart(i)), l = uint16_t(SPCMFetchLoop(i));
        int size = s ? int(uint16_t(SPCMGetSampleSize(i))) : 0;
        // JSON allows no comma after the last element, so slot 63 gets none.
        snprintf(buf, sizeof buf,
                 "    {\"slot\": \"%.2X\", \"index\": %d, \"used\": %s, \"start\": %u, "
                 "\"start_hex\": \"%Xh\", \"loop\": %u, \"loop_hex\": \"%Xh\", \"size\": %d}%s\n",
                 i, i, s ? "true" : "false", s, s, l, l, size, i < 63 ? "," : "");
        j += buf;
    }
    j += "  ]\n}\n";
    fputs(j.c_str(), stdout);
    return kCliDone;
}

// Refuses the place of a new bank when it is not vacant, unless force: says how many bytes
// hold data there and whether a RATS tag lies there. True when refused.
static bool OccupiedRefused(int32_t offset, bool force)
{
    // Only the count of data bytes decides. The RATS tag is found in the same pass but serves the
    // message alone.
    bool rats = false;
    uint32_t data = SPCMBankDataBytes(offset, &rats);
    // With force the place is accepted whatever it holds, and nothing is printed about it.
    if (data == 0 || force) return false;
    char facts[256];
    SPCMBankOccupiedText(offset, data, rats, facts, sizeof facts);
    CliError("%s\nGive --force to overwrite them.", facts);
    return true;
}

// Checks run from cheap to specific: arguments, then the ROM, then whether it has a bank already,
// then the offset, then what lies there. The image is changed only after all of them have passed.
static int CmdSetup(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptForce, kSetupHelp, "setup", pos, opt)) return kCliUsage;
    if (opt.help) return Help(kSetupHelp);
    if (pos.size() != 2) return Usage(kSetupHelp, "setup", "setup takes a ROM and an OFFSET");
    // Loaded for writing straight away, because a setup that gets through always replaces the
    // file.
    if (CliLoadRom(pos[0], true)) return kCliFailed;
    if (SPCMCheckPresence()) {
        CliError("%s already has a sample bank; it is never set up twice.", pos[0]);
        return kCliFailed;
    }
    int32_t offset = 0;
    // The offset can be checked only after the ROM is loaded, because the whole bank has to lie
    // inside the ROM's size. The rule returns a message or null, and fills offset when there is no
    // problem.
    if (const char* problem = RuleBankOffset(pos[1], FIOGetROMSize(), &offset))
        return Refuse(problem);
    if (OccupiedRefused(offset, opt.force)) return kCliFailed;
    // Success is 1 here, unlike SPCMReadIn and CliReplaceRom, where nonzero means failure.
    if (SPCMSetupROM(offset) != 1) {
        CliError("The sample bank could not be built at %Xh", unsigned(offset));
        return kCliFailed;
    }
    // The new bank is read back before the file is replaced, so one that cannot be read does not
    // reach the disk. The reading also gives PrintBank its free space. No sample is edited in
    // between, so there is no SPCMStore here.
    if (SPCMReadIn(nullptr) || CliReplaceRom()) return kCliFailed;
    PrintBank();
    return kCliDone;
}

// Reads the slot back from the bank in memory, so it shows where the sample really went; call it
// after the insert.
static void PrintSlot(int slot)
{
    printf("Slot: %.2X\n", slot);
    printf("Start: %Xh\n", unsigned(uint16_t(SPCMFetchStart(slot))));
    printf("Loop: %Xh\n", unsigned(uint16_t(SPCMFetchLoop(slot))));
    printf("Size: %d bytes\n", int(uint16_t(SPCMGetSampleSize(slot))));
}

// True when name ends in ext, letters compared without case.
static bool HasExtension(const char* name, const char* ext)
{
    size_t n = strlen(name), e = strlen(ext);
    // At least one character has to stand before the extension: ".brr" on its own does not count.
    if (n <= e) return false;
    for (size_t i = 0; i < e; i++) {
        char c = name[n - e + i];
        // Only the letters of name are lowered, so ext has to be given in lower case. "FLUTE.BRR"
        // then matches ".brr".
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

// The slot argument, or -1 after the usage message.
static int SlotArg(const char* text, const char* help, const char* command)
{
    int slot;
    // CliParseSlot is the judge of what is valid; the code after it only picks the message that
    // fits the mistake. "40" is good hexadecimal but too high, while "1G" and "100" are no slot
    // numbers.
    if (CliParseSlot(text, &slot)) return slot;
    char problem[96];
    // Two hexadecimal digits name a slot beyond 3F; anything else is no slot number at all.
    if (*text && strlen(text) <= 2 && !CheckHexValid(text))
        snprintf(problem, sizeof problem, "Invalid slot '%s': slots run from 00 to 3F", text);
    else
        snprintf(problem, sizeof problem,
                 "Invalid slot '%.20s': give two hexadecimal digits, 00 to 3F", text);
    // The status Usage returns is dropped, because this function's result is a slot. Callers turn
    // the -1 into kCliUsage.
    Usage(help, command, problem);
    return -1;
}

// True after printing problem, when there is one.
static bool Refused(const char* problem)
{
    // The rule functions return a message or null; this lets them stand directly in a condition,
    // as in "if (Refused(rule)) return".
    if (problem) CliError("%s", problem);
    return problem != nullptr;
}

// The whole file at path; false after a message.
static bool ReadWholeFile(const char* path, const char* what, std::vector<uint8_t>& bytes)
{
    // errno is quoted only when the file could not be opened; for a failure later in the reading
    // the message gives no system reason.
    int r = PlatReadWholeFile(path, bytes);
    if (r == PLAT_READ_NOT_OPENED)
        CliError("Cannot read the %s %s (%s)", what, path, strerror(errno));
    else if (r != PLAT_READ_OK)
        CliError("Cannot read the %s %s", what, path);
    return r == PLAT_READ_OK;
}

// Reads and checks the .brr file at path (loopBlock -1: no loop block given) and prints its
// warnings. True with the stream and its loop in sample; false after the refusal.
static bool CheckedBrr(const char* path, long loopBlock, EntrySample& sample)
{
    // The file is checked in full before anything is copied to sample, so a refused file leaves
    // sample as it was.
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, "BRR file", file)) return false;
    BrrFileInfo info;
    // Serves first for the fault and then for the warnings; the fault path returns, so the two do
    // not meet.
    char text[600];
    if (BrrFileCheck(file.data(), file.size(), loopBlock, &info) != kBrrFileOk) {
        BrrFileFaultText(info, text, sizeof text);
        CliError("Cannot store the BRR file %s: %s", path, text);
        return false;
    }
    if (BrrFileWarnings(info, text, sizeof text)) {
        // strtok cuts text at its newlines in place, so each warning gets a line of its own with
        // the path in front.
        for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n"))
            CliWarning("%s: %s", path, line);
    }
    // Copies from streamAt on, so a loop offset at the head of the file is not stored as sound
    // data.
    sample.bytes.assign(file.begin() + long(info.streamAt), file.end());
    // A negative offset means no loop and is stored as 0. A loop from the first block is 0 as
    // well; the LOOP flag inside the stream keeps the two apart.
    sample.loopOffset = info.loopOffset < 0 ? 0 : uint32_t(info.loopOffset);
    return true;
}

static int CmdInsert(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    InsertOptions ins;
    if (ParseArgs(argc, argv, kOptLoopBlock, kInsertHelp, "insert", pos, opt, &ins))
        return kCliUsage;
    if (opt.help) return Help(kInsertHelp);
    if (pos.size() != 3) return Usage(kInsertHelp, "insert", "insert takes a ROM, a SLOT and a WAV");
    int slot = SlotArg(pos[1], kInsertHelp, "insert");
    if (slot < 0) return kCliUsage;
    // The extension alone decides how the file is treated and which options are allowed with it.
    bool brr = HasExtension(pos[2], ".brr");
    uint32_t loopBlock = 0;
    // Options that belong to the other kind of file are refused instead of ignored, so nobody
    // takes a stream for re-encoded when it was stored as it is.
    if (brr && (ins.hasLoop || ins.hasRange))
        return Usage(kInsertHelp, "insert",
                     "--loop and --loop-range are for WAV files; a .brr stream takes --loop-block");
    if (brr && (ins.hasLoopEnd || ins.rate || ins.fit || ins.json || ins.gauss))
        return Usage(kInsertHelp, "insert",
                     "--loop-end, --rate, --fit, --gauss and --json are for WAV files; a .brr "
                     "stream is stored as it is");
    if (!brr && opt.loopBlock)
        return Usage(kInsertHelp, "insert", "--loop-block is for raw .brr streams");
    // The limit keeps the number positive as a long even where long has 32 bits; a negative value
    // would run into the -1 that means "not given".
    if (opt.loopBlock && !CliParseDecimal(opt.loopBlock, 0x7FFFFFFF, &loopBlock))
        return Usage(kInsertHelp, "insert", "--loop-block needs a decimal block number");
    // InsertOptionSet looked at one option at a time; this looks at the set as a whole. It is the
    // last check that can end in a usage message, and it comes before the ROM is opened.
    if (const char* problem = InsertOptionsCheck(ins)) return Usage(kInsertHelp, "insert", problem);

    if (OpenBank(pos[0], true)) return kCliFailed;
    if (SPCMFetchStart(slot) != 0) {
        if (!ins.replace) {
            CliError("Slot %.2X is in use.\nDelete it first, or give --replace.", slot);
            return kCliFailed;
        }
        // The old sample goes before the new one is made, so that its bytes count as free when the
        // new one is measured or fitted. This happens in memory only: if the encoding fails below,
        // the function returns without writing and the file still holds the old sample.
        SPCMDeleteSample(slot);
    }

    EntrySample sample;
    InsertReport report;
    report.slot = slot;
    if (brr) {
        // The stream has to be checked first, since the size rule measures the bytes that the
        // check puts into sample. -1 tells the check that no loop block was given, which is not
        // the same as block 0.
        if (!CheckedBrr(pos[2], opt.loopBlock ? long(loopBlock) : -1, sample) ||
            Refused(RuleFitProblem(int64_t(sample.bytes.size()), kFitSample)))
            return kCliFailed;
    } else if (InsertEncodeWav(ins, pos[2], true, sample.bytes, sample.loopOffset, report)) {
        return kCliFailed;
    }
    // The loop is passed as an offset in bytes from the sample's start and not as an address,
    // because the address is known only once the sample has its place.
    if (SPCMInsertBytes(slot, sample.bytes.data(), uint32_t(sample.bytes.size()),
                        sample.loopOffset)) {
        CliError("The sample could not be stored in slot %.2X", slot);
        return kCliFailed;
    }
    // The edited bank has to be stored before CliReplaceRom writes the image out. Swapped, the
    // file would be written without the change.
    SPCMStore();
    if (CliReplaceRom()) return kCliFailed;
    // Both reports come after the replace, so what they print is already in the file.
    if (!brr) {
        InsertPrint(ins, pos[0], report);
        return kCliDone;
    }
    PrintSlot(slot);
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
    return kCliDone;
}

static int CmdDelete(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, 0, kDeleteHelp, "delete", pos, opt)) return kCliUsage;
    if (opt.help) return Help(kDeleteHelp);
    if (pos.size() != 2) return Usage(kDeleteHelp, "delete", "delete takes a ROM and a SLOT");
    int slot = SlotArg(pos[1], kDeleteHelp, "delete");
    if (slot < 0) return kCliUsage;
    if (OpenBank(pos[0], true)) return kCliFailed;
    // Has to be tested before the delete, while the slot's start still tells whether it is used.
    if (SPCMFetchStart(slot) == 0) {
        CliError("Slot %.2X is unused; there is nothing to delete.", slot);
        return kCliFailed;
    }
    // The return value is the number of bytes given back, kept because the slot can no longer be
    // asked for its size afterwards.
    int freed = uint16_t(SPCMDeleteSample(slot));
    SPCMStore();
    if (CliReplaceRom()) return kCliFailed;
    printf("Slot: %.2X\n", slot);
    printf("Freed: %d bytes\n", freed);
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
    return kCliDone;
}

// The rendering of a BRR stream at pitch, as the window's preview plays it, as WAV bytes.
static std::vector<uint8_t> RenderedWav(const uint8_t* data, size_t size, uint16_t pitch,
                                        size_t* samples)
{
    // Bytes after the last whole block are left out: a size of 100 gives 100 / 9 = 11 blocks, so
    // 99 bytes are decoded.
    std::vector<int16_t> pcm = BrrPreview(data, size / kBrrBlockBytes * kBrrBlockBytes, pitch);
    *samples = pcm.size();
    // The header carries the fixed output rate at every pitch; the pitch is worked into the
    // samples themselves.
    return WavWrite(pcm.data(), pcm.size(), kBrrOutputRate);
}

// Writes every used slot as DIR/NN.brr and DIR/NN.wav, and DIR/bank.toml naming every slot.
static int ExportAll(const char* rom, const char* dir, uint16_t pitch, bool force)
{
    if (OpenBank(rom, false)) return kCliFailed;
    // One element for each used slot, slots that share a start included; the loops below and the
    // final count rely on that.
    std::vector<StoredSample> samples = BankSamples();
    // Slashes at the end are dropped so that joined paths have just one, but the last character is
    // kept, so "/" stays the root.
    std::string base = dir;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    auto pathOf = [&](const char* name) { return base + "/" + name; };

    Manifest m;
    m.hasBank = true;
    char text[64];
    // The manifest holds the offset both as hexadecimal text and as a number; both are set from
    // the same value so that they agree.
    snprintf(text, sizeof text, "%X", unsigned(BankOffset()));
    m.bankText = text;
    m.bankOffset = int32_t(BankOffset());
    // The unused slots first: their deletions free space before any sample is stored.
    bool used[64] = {};
    // Indexed by slot number, so that slots without a stored sample can be told in the next loop.
    for (const StoredSample& s : samples) used[s.slot] = true;
    for (int i = 0; i < 64; i++)
        if (!used[i]) {
            ManifestEntry e;
            e.slot = i;
            e.kind = kManifestEmpty;
            m.entries.push_back(e);
        }
    // Collects the name of every file that will be written, so that all of them can be checked
    // before the first is touched.
    std::vector<std::string> names = {"bank.toml"};
    for (const StoredSample& s : samples) {
        ManifestEntry e;
        e.slot = s.slot;
        snprintf(text, sizeof text, "%.2X.brr", s.slot);
        names.push_back(text);
        // A slot that shares its start is written as same-as and names no file, so applying the
        // manifest does not store its bytes twice. Its .brr and .wav are exported all the same.
        if (s.sharesWith >= 0) {
            e.kind = kManifestSameAs;
            e.sameAs = s.sharesWith;
        } else {
            e.file = text;
            e.brr = true;
        }
        snprintf(text, sizeof text, "%.2X.wav", s.slot);
        names.push_back(text);
        m.entries.push_back(e);
    }
    // With an error_code the filesystem calls report failure through it instead of throwing.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(base), ec);
    // The result of the creation is not looked at: what counts is that a folder is there now,
    // whether it was just made or existed before.
    if (!std::filesystem::is_directory(std::filesystem::path(base), ec)) {
        CliError("Cannot make the folder %s", base.c_str());
        return kCliFailed;
    }
    // A separate pass before any writing: a refusal over the last name leaves the folder's files
    // as they were.
    for (const std::string& n : names) {
        std::string p = pathOf(n.c_str());
        // Tested before and apart from force, so --force does not allow the ROM to be overwritten
        // either.
        if (CliIsRomFile(p.c_str())) {
            CliError("%s is the ROM itself; export to another folder.", p.c_str());
            return kCliFailed;
        }
        if (!force && std::filesystem::exists(std::filesystem::path(p), ec)) {
            CliError("%s is already there; give --force to overwrite it.", p.c_str());
            return kCliFailed;
        }
    }
    for (const StoredSample& s : samples) {
        std::vector<uint8_t> brr;
        // Only a looping sample gets the two bytes in front, low byte first. A loop 32 blocks in
        // lies at 288 = 0120h, so the file starts with 20 01. A loop from the first block gives 00
        // 00.
        if (s.loops) {
            uint16_t off = uint16_t(s.loop - s.start);
            brr = {uint8_t(off), uint8_t(off >> 8)};
        }
        // The .brr file takes the stored bytes as they are, while the rendering below uses whole
        // blocks only.
        brr.insert(brr.end(), s.bytes.begin(), s.bytes.end());
        snprintf(text, sizeof text, "%.2X.brr", s.slot);
        if (CliWriteFile(pathOf(text).c_str(), brr.data(), brr.size())) return kCliFailed;
        size_t count;
        std::vector<uint8_t> wav = RenderedWav(s.bytes.data(), s.bytes.size(), pitch, &count);
        snprintf(text, sizeof text, "%.2X.wav", s.slot);
        if (CliWriteFile(pathOf(text).c_str(), wav.data(), wav.size())) return kCliFailed;
    }
    std::string comment = std::string("The sample bank of ") + rom +
                          ", as 'tarnsamples export --all' wrote it: the unused slots as\n"
                          "empty, then the used ones in the order their bytes lie in the bank.\n"
                          "'tarnsamples apply ROM bank.toml' builds the same bank from it.";
    // The manifest is written last, when every file it names has been written.
    std::string toml = ManifestText(m, comment);
    if (CliWriteFile(pathOf("bank.toml").c_str(), (const uint8_t*)toml.data(), toml.size()))
        return kCliFailed;
    // Samples holds one element for each used slot, so what is missing to 64 is the number of
    // unused ones.
    printf("Wrote %zu samples and %s (%zu slots unused)\n", samples.size(),
           pathOf("bank.toml").c_str(), 64 - samples.size());
    return kCliDone;
}

static int CmdExport(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptPitch | kOptAll | kOptForce, kExportHelp, "export", pos, opt))
        return kCliUsage;
    if (opt.help) return Help(kExportHelp);
    // With --all the folder comes from the option, so the ROM is the only positional argument
    // left.
    if (opt.all && pos.size() != 1)
        return Usage(kExportHelp, "export", "export --all takes a ROM and the DIR after --all");
    // TakeValue hands on an empty value, from "--all=" for example. It would leave the paths
    // starting at the root.
    if (opt.all && !*opt.all) return Usage(kExportHelp, "export", "--all needs a folder");
    if (!opt.all && opt.force) return Usage(kExportHelp, "export", "--force is for --all only");
    // Filled in only for the export of one slot; ExportAll takes over before they are used
    // otherwise.
    int slot = -1;
    const char* outPath = nullptr;
    bool wav = false;
    if (!opt.all) {
        if (pos.size() != 3)
            return Usage(kExportHelp, "export", "export takes a ROM, a SLOT and an OUT file");
        slot = SlotArg(pos[1], kExportHelp, "export");
        if (slot < 0) return kCliUsage;
        outPath = pos[2];
        wav = HasExtension(outPath, ".wav");
        if (!wav && !HasExtension(outPath, ".brr"))
            return Usage(kExportHelp, "export", "OUT must end in .brr or .wav");
        if (opt.pitch && !wav)
            return Usage(kExportHelp, "export", "--pitch is for .wav output only");
    }

    uint16_t pitch = 0x1000;
    // Without --pitch the default stands: 1000h, one BRR sample for each output sample. A bad
    // pitch ends with status 1 through Refuse and not with the usage status 2.
    const char* pitchProblem = opt.pitch ? RulePitch(opt.pitch, &pitch) : nullptr;
    if (pitchProblem) return Refuse(pitchProblem);
    if (opt.all) return ExportAll(pos[0], opt.all, pitch, opt.force);
    if (OpenBank(pos[0], false)) return kCliFailed;
    unsigned start = uint16_t(SPCMFetchStart(slot));
    if (start == 0) {
        CliError("Slot %.2X is unused; there is nothing to export.", slot);
        return kCliFailed;
    }
    uint16_t length = 0;
    // Null means the slot's start or extent does not lie in audio RAM, so there are no bytes to
    // write. The length comes back through the second argument.
    const uint8_t* data = SPCMGetSampleData(slot, &length);
    if (!data) {
        CliError("The sample of slot %.2X lies outside audio RAM", slot);
        return kCliFailed;
    }
    size_t size = length;
    // Checked before either kind of file is written, because writing would replace the ROM with
    // the sample.
    if (CliIsRomFile(outPath)) {
        CliError("%s is the ROM itself; export to another file.", outPath);
        return kCliFailed;
    }
    // The bare stream, without the loop offset that --all puts in front. To insert a looping one
    // again, its loop has to be given with --loop-block.
    if (!wav) {
        if (CliWriteFile(outPath, data, size)) return kCliFailed;
        printf("Wrote %zu bytes of BRR to %s\n", size, outPath);
        return kCliDone;
    }
    // As the preview decodes it: the whole 9-byte blocks of the sample.
    size_t blocks = size / kBrrBlockBytes;
    // A sample shorter than 9 bytes has nothing to decode. It can still be exported as .brr, which
    // is why the test comes only here.
    if (blocks == 0) {
        CliError("The sample of slot %.2X holds no whole 9-byte BRR block", slot);
        return kCliFailed;
    }
    size_t count;
    std::vector<uint8_t> file = RenderedWav(data, size, pitch, &count);
    if (CliWriteFile(outPath, file.data(), file.size())) return kCliFailed;
    printf("Wrote %zu samples at %u Hz, pitch %X, to %s\n", count, kBrrOutputRate,
           unsigned(pitch), outPath);
    return kCliDone;
}

// "NAME:LINE: ", the place of a manifest's line in messages.
static std::string Where(const Manifest& m, int line)
{
    return m.name + ":" + std::to_string(line) + ": ";
}

// The insert options of an entry, read by insert's own parser, and a raw .brr stream's loop
// block (-1: none). False after a message naming the line.
static bool EntryOptions(const Manifest& m, const ManifestEntry& e, InsertOptions& ins,
                         long* loopBlock)
{
    *loopBlock = -1;
    for (const ManifestOption& o : e.options) {
        // Set anew for each option, so a bad value is reported at its own line and not at the line
        // where the entry starts.
        CliErrorContext(Where(m, o.line).c_str());
        uint32_t v = 0;
        // Taken out before InsertOptionSet sees it, because on the command line, too, the loop
        // block is not one of the insert options.
        if (o.name == "loop-block") {
            if (!CliParseDecimal(o.value.c_str(), 0x7FFFFFFF, &v)) {
                CliError("loop-block must be at most 2147483647");
                return false;
            }
            *loopBlock = long(v);
        } else if (const char* problem = InsertOptionSet(
                       ins, o.name.c_str(), o.value.empty() ? nullptr : o.value.c_str())) {
            CliError("%s", problem);
            return false;
        }
    }
    // A clash between options belongs to no single line of them, so the context goes back to the
    // entry's line.
    CliErrorContext(Where(m, e.line).c_str());
    return !Refused(InsertOptionsCheck(ins));
}

// The sample a file entry stores: its .brr stream checked, or its WAV encoded as its options
// say. False after a message that names the entry's line.
static bool EntrySampleOf(const Manifest& m, const ManifestEntry& e, const InsertOptions& ins,
                          long loopBlock, EntrySample& sample)
{
    CliErrorContext(Where(m, e.line).c_str());
    // The insert options are not used for a .brr entry, just as the loop block is not used for a
    // WAV.
    if (e.brr) return CheckedBrr(e.path.c_str(), loopBlock, sample);
    InsertReport report;
    // The report is filled and dropped: apply prints a plan instead. InsertEncodeWav returns 0 on
    // success, which is turned into true here.
    return InsertEncodeWav(ins, e.path.c_str(), false, sample.bytes, sample.loopOffset, report) ==
           0;
}

// What the entries that ask to fit were given: the fraction of their own rates, and each one's.
struct SharedFit {
    // The fraction as a count of kFitShareSteps parts, so kFitShareSteps itself means the full
    // rate. From FitShare, 0 means that nothing fits. The two vectors below run in parallel:
    // rates[k] belongs to entries[k].
    unsigned step = 0;
    std::vector<size_t> entries;    // indices into the manifest's entries
    std::vector<uint32_t> rates;    // the rate each is stored at, in Hz
};

// Encodes the entries that ask to fit, each at the same fraction of its own rate: the highest
// at which they fit the space that the other entries leave. False after a message.
static bool FitEntries(const Manifest& m, const std::vector<InsertOptions>& ins,
                       std::vector<EntrySample>& samples, SharedFit& fit)
{
    // The space left: the plan with every fitting entry's slot emptied.
    Manifest rest = m;
    // Changed in a copy, so m keeps the entries as files for the real plan. Marked as empty, such
    // an entry frees what its slot holds now and adds nothing. The samples of all other entries
    // have to be filled in before this, since their sizes are part of the sum.
    for (size_t i : fit.entries) rest.entries[i].kind = kManifestEmpty;
    BankPlan plan;
    char why[300];
    if (!PlanBank(rest, samples, plan, why, sizeof why)) return !Refused(why);
    // When the other entries already need more than there is, freeAfter is negative; it becomes 0
    // here, since a conversion to size_t would make it a huge number.
    size_t room = plan.freeAfter > 0 ? size_t(plan.freeAfter) : 0;
    if (fit.entries.size() == 1) {
        // Alone, it takes the highest rate that fits, as insert's fit does.
        size_t i = fit.entries[0];
        CliErrorContext(Where(m, m.entries[i].line).c_str());
        InsertReport report;
        // The options still have fit set, so the encoder looks for the rate itself, within the
        // room passed as the last argument.
        if (InsertEncodeWav(ins[i], m.entries[i].path.c_str(), false, samples[i].bytes,
                            samples[i].loopOffset, report, long(room)))
            return false;
        // The rate found may have a fraction of a hertz; the plan shows it rounded to whole hertz.
        fit.rates.push_back(uint32_t(std::lround(report.rate)));
        // Expressed in the same unit as a shared fit, so PrintPlan needs no special case: a file
        // at 32000 Hz stored at 16000 Hz gives half of kFitShareSteps, printed as 50.00%.
        fit.step = uint32_t(std::lround(report.rate * kFitShareSteps / report.fileRate));
        CliErrorContext(nullptr);
        return true;
    }

    // Holds one recording for each fitting entry in the order of fit.entries; the last loop pairs
    // them by index. Nothing is encoded yet, only lengths, rates and loops are collected.
    std::vector<FitRecording> recs;
    std::string slots;
    for (size_t i : fit.entries) {
        const ManifestEntry& e = m.entries[i];
        CliErrorContext(Where(m, e.line).c_str());
        WavAudio wav;
        FitRecording r;
        if (!InsertRecording(ins[i], e.path.c_str(), wav, r.loop)) return false;
        r.count = wav.samples.size();
        r.rate = wav.rate;
        // Every rate here is a fraction of the file's own, so a file without one cannot take part.
        if (wav.rate == 0) {
            CliError("The WAV file %s gives no sample rate to resample from", e.path.c_str());
            return false;
        }
        // A loop has to start on a sample that exists: with 500 samples the last valid start is
        // 499.
        if (r.loop.on && r.loop.start >= r.count) {
            CliError("The loop start %zu lies at or past the end of the sample (%zu samples)",
                     r.loop.start, r.count);
            return false;
        }
        recs.push_back(r);
        char name[8];
        snprintf(name, sizeof name, "%s%.2X", slots.empty() ? "" : ", ", e.slot);
        slots += name;
    }
    CliErrorContext(nullptr);
    size_t bytes = 0;
    // Finds one step for all entries together. bytes is filled for the message below, which shows
    // it beside the room there was.
    fit.step = FitShare(recs, room, &bytes);
    if (fit.step == 0) {
        CliError("The entries that fit (slots %s) do not fit even at their lowest rates.\n"
                 "Size: %zu bytes\nFree for them: %zu bytes",
                 slots.c_str(), bytes, room);
        return false;
    }
    for (size_t k = 0; k < fit.entries.size(); k++) {
        size_t i = fit.entries[k];
        InsertOptions at = ins[i];
        // Each entry is now encoded at a fixed rate, so the search is turned off in a copy of its
        // options; left on, the entry would look for a rate of its own again.
        at.fit = false;
        at.rate = FitShareRate(recs[k], fit.step);
        fit.rates.push_back(at.rate);
        // The -1 says that there is no loop block, since only raw .brr streams have one.
        if (!EntrySampleOf(m, m.entries[i], at, -1, samples[i])) return false;
    }
    CliErrorContext(nullptr);
    return true;
}

// Builds the bank that the manifest's [bank] asks for in a ROM that has none, over a place that
// is not vacant only when force. 0 built, 1 refused.
static int BuildBank(const Manifest& m, const char* rom, bool force)
{
    CliErrorContext(Where(m, m.bankLine).c_str());
    int32_t offset = 0;
    // The offset's text is checked here against the size of the loaded ROM, by the same rule that
    // setup uses.
    if (Refused(RuleBankOffset(m.bankText.c_str(), FIOGetROMSize(), &offset))) return 1;
    if (OccupiedRefused(offset, force)) return 1;
    // Builds and reads back as setup does, but does not write the file: that is left to CmdApply,
    // so a dry run or a plan that does not fit leaves the ROM alone.
    if (SPCMSetupROM(offset) != 1 || SPCMReadIn(nullptr)) {
        CliError("The sample bank could not be built at %Xh in %s", unsigned(offset), rom);
        return 1;
    }
    CliErrorContext(nullptr);
    return 0;
}

static void PrintPlan(const Manifest& m, const char* rom, const BankPlan& plan, bool built,
                      const SharedFit& fit, bool json, bool dryRun)
{
    // 0 when no entry asked to fit; it is printed only when there are such entries.
    double percent = 100.0 * double(fit.step) / double(kFitShareSteps);
    if (json) {
        std::string j = "{\n  \"rom\": " + CliJsonString(rom) + ",\n  \"manifest\": " +
                        CliJsonString(m.name.c_str()) + ",\n";
        char buf[200];
        // A newly built bank counts as a change even if no row changes anything. A negative "free"
        // is the shortfall, and "fits" is then false.
        snprintf(buf, sizeof buf,
                 "  \"dry_run\": %s,\n  \"bank_built\": %s,\n  \"changed\": %s,\n  \"fits\": %s,\n"
                 "  \"free\": %ld,\n  \"rows\": [\n",
                 dryRun ? "true" : "false", built ? "true" : "false",
                 plan.changes || built ? "true" : "false", plan.freeAfter >= 0 ? "true" : "false",
                 plan.freeAfter);
        j += buf;
        for (size_t i = 0; i < plan.rows.size(); i++) {
            const PlanRow& r = plan.rows[i];
            snprintf(buf, sizeof buf,
                     "    {\"slot\": \"%.2X\", \"line\": %d, \"action\": \"%s\", \"size\": %zu, "
                     "\"free_after\": %ld}%s\n",
                     r.slot, r.line, PlanActionName(r.action), r.size, r.freeAfter,
                     i + 1 < plan.rows.size() ? "," : "");
            j += buf;
        }
        j += "  ]";
        // The "fit" object is left out altogether when no entry asked for it, so a reader has to
        // allow for its absence.
        if (!fit.entries.empty()) {
            snprintf(buf, sizeof buf, ",\n  \"fit\": {\"percent\": %.2f, \"slots\": [", percent);
            j += buf;
            for (size_t k = 0; k < fit.entries.size(); k++) {
                // The pitch is the value at which the sample sounds as recorded: a rate of 16000
                // Hz gives 800.
                snprintf(buf, sizeof buf, "%s{\"slot\": \"%.2X\", \"rate\": %u, \"pitch\": \"%X\"}",
                         k ? ", " : "", m.entries[fit.entries[k]].slot, unsigned(fit.rates[k]),
                         BrrPitchForRate(double(fit.rates[k])));
                j += buf;
            }
            j += "]}";
        }
        j += "\n}\n";
        fputs(j.c_str(), stdout);
        return;
    }
    printf("Plan for %s from %s:\n", rom, m.name.c_str());
    if (!fit.entries.empty()) {
        printf("Fit: %.2f%% of their own rates:", percent);
        for (size_t k = 0; k < fit.entries.size(); k++)
            printf("%s %.2X at %u Hz (pitch %X)", k ? "," : "", m.entries[fit.entries[k]].slot,
                   unsigned(fit.rates[k]), BrrPitchForRate(double(fit.rates[k])));
        printf("\n");
    }
    if (built) printf("Bank: built at %Xh\n", unsigned(m.bankOffset));
    printf("Slot  Action    Size   Free after\n");
    for (const PlanRow& r : plan.rows)
        printf("%.2X    %-9s %-6zu %ld\n", r.slot, PlanActionName(r.action), r.size, r.freeAfter);
    printf("Free space: %ld bytes\n", plan.freeAfter);
}

static int CmdApply(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptDryRun | kOptJson | kOptForce, kApplyHelp, "apply", pos, opt))
        return kCliUsage;
    if (opt.help) return Help(kApplyHelp);
    if (pos.size() != 2) return Usage(kApplyHelp, "apply", "apply takes a ROM and a MANIFEST");
    const char* rom = pos[0];
    Manifest m;
    std::string err;
    // The manifest is read before the ROM, so a mistake in it is reported without loading the ROM.
    if (!ManifestRead(pos[1], m, err)) return Refuse(err.c_str());

    // A dry run asks for reading only, so it does not need a ROM that can be written.
    if (CliLoadRom(rom, !opt.dryRun)) return kCliFailed;
    // Remembers that the image already differs from the file, so that the bank is written out even
    // when the plan itself changes nothing.
    bool built = false;
    if (!SPCMCheckPresence()) {
        if (!m.hasBank) {
            CliError("%s has no sample bank, and %s gives no [bank] offset to build one at.", rom,
                     m.name.c_str());
            return kCliFailed;
        }
        if (BuildBank(m, rom, opt.force)) return kCliFailed;
        built = true;
    } else {
        if (SPCMReadIn(nullptr)) return kCliFailed;
        // An offset in the manifest does not move an existing bank. If the two differ, the
        // manifest was probably meant for another ROM, so nothing is done.
        if (m.hasBank && uint32_t(m.bankOffset) != BankOffset()) {
            CliErrorContext(Where(m, m.bankLine).c_str());
            CliError("the manifest puts the bank at %Xh, but the bank of %s lies at %Xh",
                     unsigned(m.bankOffset), rom, unsigned(BankOffset()));
            return kCliFailed;
        }
    }

    // The entries that ask to fit are encoded last, into the space the others leave.
    std::vector<EntrySample> samples(m.entries.size());
    // Samples and ins run parallel to m.entries. Entries that are empty or same-as keep their
    // default element, so an index means the same entry in all three.
    std::vector<InsertOptions> ins(m.entries.size());
    SharedFit fit;
    for (size_t i = 0; i < m.entries.size(); i++) {
        const ManifestEntry& e = m.entries[i];
        if (e.kind != kManifestFile) continue;
        long loopBlock = -1;
        if (!EntryOptions(m, e, ins[i], &loopBlock)) return kCliFailed;
        // A fitting entry is only noted here: how much room it gets depends on the sizes of all
        // the others, which are complete only after this loop.
        if (ins[i].fit) fit.entries.push_back(i);
        else if (!EntrySampleOf(m, e, ins[i], loopBlock, samples[i])) return kCliFailed;
    }
    // Cleared so that messages about the plan as a whole do not carry the line of the last entry.
    CliErrorContext(nullptr);
    if (!fit.entries.empty() && !FitEntries(m, ins, samples, fit)) return kCliFailed;

    BankPlan plan;
    char why[300];
    // Planning only computes; the bank is unchanged until ApplyPlan. A false result comes with its
    // reason in why.
    if (!PlanBank(m, samples, plan, why, sizeof why)) return Refuse(why);
    // Printed before the check for space, so that a refused plan still shows which rows use up the
    // room.
    PrintPlan(m, rom, plan, built, fit, opt.json, opt.dryRun);
    // With freeAfter at -250 the message asks for 250 bytes more. The test comes before the dry
    // run's return, so a dry run of a plan that does not fit also ends with status 1.
    if (plan.freeAfter < 0) {
        CliError("The plan does not fit: it needs %ld bytes more than the bank has free.\n"
                 "The ROM is unchanged.",
                 -plan.freeAfter);
        return kCliFailed;
    }
    if (opt.dryRun) {
        // With --json the document stays the only thing on stdout, so this line and the closing
        // ones are held back.
        if (!opt.json) printf("Dry run: %s is unchanged.\n", rom);
        return kCliDone;
    }
    if (!plan.changes && !built) {
        if (!opt.json)
            printf("Nothing to change: the bank already is what %s says; %s is unchanged.\n",
                   m.name.c_str(), rom);
        return kCliDone;
    }
    if (ApplyPlan(m, samples, plan)) {
        CliError("The plan could not be carried out; %s is unchanged.", rom);
        return kCliFailed;
    }
    // Compares the bank as it came out with the plan the user was shown. A difference means the
    // two disagree on what was done, and the command stops before the file is written.
    if (uint16_t(SPCMGetFree()) != uint16_t(plan.freeAfter)) {
        CliError("The bank's free space came out other than planned; %s is unchanged.", rom);
        return kCliFailed;
    }
    SPCMStore();
    if (CliReplaceRom()) return kCliFailed;
    if (!opt.json) printf("Applied: %s holds the bank %s describes.\n", rom, m.name.c_str());
    return kCliDone;
}

int main(int argc, char** argv)
{
    // Every core box becomes an "Error: text" line on stderr; no chooser ever opens.
    PlatSetConsoleMode(1);
#ifdef SIGXFSZ
    // A file-size limit makes the write fail (and be reported) instead of killing the run.
    signal(SIGXFSZ, SIG_IGN);
#endif
    // argv[1] is read right after this, so the count has to be checked first.
    if (argc < 2) return Usage(kTopHelp, nullptr, "No command given");
    const char* cmd = argv[1];
    int r;
    if (!strcmp(cmd, "--help") || !strcmp(cmd, "-h") || !strcmp(cmd, "help")) {
        fputs(kTopHelp, stdout);
        r = kCliDone;
    } else if (!strcmp(cmd, "--version")) {
        printf("%s (Tarn Samples) %s\n", kName, kTarnVersion);
        r = kCliDone;
    } else if (!strcmp(cmd, "list")) r = CmdList(argc, argv);
    else if (!strcmp(cmd, "setup")) r = CmdSetup(argc, argv);
    else if (!strcmp(cmd, "insert")) r = CmdInsert(argc, argv);
    else if (!strcmp(cmd, "delete")) r = CmdDelete(argc, argv);
    else if (!strcmp(cmd, "export")) r = CmdExport(argc, argv);
    else if (!strcmp(cmd, "apply")) r = CmdApply(argc, argv);
    else {
        char problem[96];
        snprintf(problem, sizeof problem, "Unknown command '%.40s'", cmd);
        r = Usage(kTopHelp, nullptr, problem);
    }
    // Reached by every command, because they return their status instead of calling exit; a new
    // command should do the same.
    CliReleaseRom();
    // Output is buffered, so a full disk or a closed pipe may show only at the flush. A success
    // then becomes a failure, while an error status that is already set is kept.
    if (fflush(stdout) != 0 && r == kCliDone) r = kCliFailed;
    return r;
}
