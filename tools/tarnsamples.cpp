// tarnsamples.cpp - the command-line twin of the window: lists, sets up, inserts into, deletes
// from and exports the sample bank of a ROM, over the same core, with the window's rules.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "bank/rules.h"
#include "brr/brr.h"
#include "brr/version.h"
#include "brr/wav.h"
#include "files/FileIO.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"

static const char kName[] = "tarnsamples";

// What the user gave on the command line beyond the positional arguments.
struct Options {
    const char* loop = nullptr;    // --loop N (decimal input sample)
    const char* range = nullptr;   // --loop-range R (decimal)
    const char* pitch = nullptr;   // --pitch P (hexadecimal)
    bool json = false;             // --json
    bool replace = false;          // --replace
    bool help = false;             // --help
};

// Which options a command takes.
enum : unsigned { kOptJson = 1, kOptLoop = 2, kOptRange = 4, kOptReplace = 8, kOptPitch = 16 };

static const char kTopHelp[] =
    "Usage: tarnsamples COMMAND ROM [ARGUMENTS] [OPTIONS]\n"
    "Manages the instrument samples in the sample bank of a headered LoROM SNES ROM,\n"
    "with the same bank format, rules and messages as the Tarn Samples window.\n"
    "\n"
    "Commands:\n"
    "  list ROM [--json]           the bank's place, the free space and the 64 slots\n"
    "  setup ROM OFFSET            build a sample bank at a hexadecimal file offset\n"
    "  insert ROM SLOT WAV [--loop N [--loop-range R]] [--replace]\n"
    "                              encode a WAV file and store it in an unused slot\n"
    "  delete ROM SLOT             delete a sample and close the gap it leaves\n"
    "  export ROM SLOT OUT [--pitch P]\n"
    "                              write a sample as raw BRR (.brr) or as WAV (.wav)\n"
    "\n"
    "SLOT is written as in the window's list: hexadecimal, 00 to 3F (one digit will do).\n"
    "Decimal is not accepted: 10 is slot 10h, the seventeenth. OFFSET and P are hexadecimal\n"
    "without a prefix; N and R are decimal.\n"
    "\n"
    "A command that changes the ROM writes the whole image to a new file in the ROM's\n"
    "directory and renames it over the ROM only after every step succeeded, so a failed\n"
    "command leaves the ROM file exactly as it was.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (an \"Error:\" line on stderr says why),\n"
    "2 wrong usage. 'tarnsamples COMMAND --help' describes one command; --version.\n";

static const char kListHelp[] =
    "Usage: tarnsamples list ROM [--json]\n"
    "Shows the sample bank of ROM: its file offset and SNES address, the free space and\n"
    "the 64 slots with start, loop (hexadecimal, as the window shows them) and size in\n"
    "bytes. An unused slot shows 0h, 0h and 0.\n"
    "  --json   the same as one JSON document: {\"rom\", \"bank\": {\"offset\", \"offset_hex\",\n"
    "           \"snes\"}, \"free\", \"slots\": [{\"slot\", \"index\", \"used\", \"start\",\n"
    "           \"start_hex\", \"loop\", \"loop_hex\", \"size\"}, ...]}; numbers are decimal.\n";

static const char kSetupHelp[] =
    "Usage: tarnsamples setup ROM OFFSET\n"
    "Builds a fresh sample bank, holding the game's stock samples, in the 32,768 bytes at\n"
    "file OFFSET and points the game at it. OFFSET is hexadecimal digits without a prefix\n"
    "and must be the first byte of a bank: 200h plus a multiple of 8000h (80200, 88200,\n"
    "90200, ...), from 8200 to 3F8200, with the whole bank inside the ROM. A ROM that\n"
    "already has a sample bank is refused.\n";

static const char kInsertHelp[] =
    "Usage: tarnsamples insert ROM SLOT WAV [--loop N [--loop-range R]] [--replace]\n"
    "Encodes WAV into BRR and stores it in SLOT at the end of the used data, then prints\n"
    "the slot, start, loop, size and the free space left. A used slot is refused unless\n"
    "--replace is given. The WAV's samples are encoded as they are (channels mixed to\n"
    "mono, no change of rate), exactly as the window's encoder tool does.\n"
    "  --loop N        loop from input sample N (decimal; 0 means no loop). The loop\n"
    "                  address is start + ((N + 15) >> 4) * 9, whole 9-byte BRR blocks.\n"
    "  --loop-range R  try the loop starts N - R/2 to N + R/2 - 1 and keep the one with\n"
    "                  the smallest encoding (the lowest among equal sizes). R is decimal,\n"
    "                  at least 2. Progress is shown on stderr when it is a terminal.\n"
    "  --replace       delete the sample in a used SLOT first; the new one goes to the end.\n";

static const char kDeleteHelp[] =
    "Usage: tarnsamples delete ROM SLOT\n"
    "Deletes the sample in SLOT; everything above it moves down to close the gap and the\n"
    "free space grows by its size. An unused slot is refused.\n";

static const char kExportHelp[] =
    "Usage: tarnsamples export ROM SLOT OUT [--pitch P]\n"
    "Writes the sample stored in SLOT to OUT: its raw BRR bytes when OUT ends in .brr, or\n"
    "the sound the window's preview plays when OUT ends in .wav (16-bit mono, 32,000 Hz).\n"
    "  --pitch P   the pitch of the WAV rendering, hexadecimal 0 to 3FFF (default 1000,\n"
    "              one BRR sample per output sample).\n";

static int Help(const char* text)
{
    fputs(text, stdout);
    return kCliDone;
}

// Refuses with a message: exit code 1.
static int Refuse(const char* text)
{
    CliError("%s", text);
    return kCliFailed;
}

static int Usage(const char* help, const char* command, const char* problem)
{
    CliError("%s", problem);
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
    size_t n = strlen(name);
    const char* a = argv[*i];
    if (strncmp(a, name, n) != 0) return false;
    if (a[n] == '=') {
        *value = a + n + 1;
        return true;
    }
    if (a[n] != '\0') return false;
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    return true;
}

// Splits the arguments after the command into positionals and the options in allowed.
// Returns kCliDone, or kCliUsage after the usage message.
static int ParseArgs(int argc, char** argv, unsigned allowed, const char* help,
                     const char* command, std::vector<const char*>& pos, Options& opt)
{
    bool optionsDone = false;
    for (int i = 2; i < argc; i++) {
        const char* a = argv[i];
        if (optionsDone || a[0] != '-' || a[1] == '\0') {
            pos.push_back(a);
            continue;
        }
        bool missing = false;
        char problem[160];
        if (!strcmp(a, "--")) optionsDone = true;
        else if (!strcmp(a, "--help") || !strcmp(a, "-h")) opt.help = true;
        else if ((allowed & kOptJson) && !strcmp(a, "--json")) opt.json = true;
        else if ((allowed & kOptReplace) && !strcmp(a, "--replace")) opt.replace = true;
        else if ((allowed & kOptLoop) && TakeValue("--loop", argc, argv, &i, &opt.loop, &missing)) {}
        else if ((allowed & kOptRange) && TakeValue("--loop-range", argc, argv, &i, &opt.range, &missing)) {}
        else if ((allowed & kOptPitch) && TakeValue("--pitch", argc, argv, &i, &opt.pitch, &missing)) {}
        else {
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
    if (CliLoadRom(rom, forWrite)) return 1;
    if (!SPCMCheckPresence()) {
        CliError("%s has no sample bank.\nRun '%s setup ROM OFFSET' to build one first.", rom,
                 kName);
        return 1;
    }
    return SPCMReadIn(nullptr);
}

// The bank's first byte: 8 bytes before the first upload block, where the pointer points.
static uint32_t BankOffset()
{
    return uint32_t(AddrLOROMPC(int(AddrReadBankPointer(SPCMGetPtr())))) - 8u;
}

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
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
}

static int CmdList(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptJson, kListHelp, "list", pos, opt)) return kCliUsage;
    if (opt.help) return Help(kListHelp);
    if (pos.size() != 1) return Usage(kListHelp, "list", "list takes one ROM");
    if (OpenBank(pos[0], false)) return kCliFailed;

    char snes[16];
    BankAddress(snes, sizeof snes);
    if (!opt.json) {
        PrintBank();
        printf("Slot  Use     Start  Loop   Size\n");
        for (int i = 0; i < 64; i++) {
            unsigned s = uint16_t(SPCMFetchStart(i)), l = uint16_t(SPCMFetchLoop(i));
            int size = s ? int(uint16_t(SPCMGetSampleSize(i))) : 0;
            char start[8], loop[8];
            snprintf(start, sizeof start, "%Xh", s);
            snprintf(loop, sizeof loop, "%Xh", l);
            printf("%.2X    %-7s %-6s %-6s %d\n", i, s ? "Used" : "Unused", start, loop, size);
        }
        return kCliDone;
    }
    std::string j = "{\n  \"rom\": " + CliJsonString(pos[0]) + ",\n";
    char buf[256];
    snprintf(buf, sizeof buf,
             "  \"bank\": {\"offset\": %u, \"offset_hex\": \"%Xh\", \"snes\": \"%s\"},\n"
             "  \"free\": %d,\n  \"slots\": [\n",
             unsigned(BankOffset()), unsigned(BankOffset()), snes, int(uint16_t(SPCMGetFree())));
    j += buf;
    for (int i = 0; i < 64; i++) {
        unsigned s = uint16_t(SPCMFetchStart(i)), l = uint16_t(SPCMFetchLoop(i));
        int size = s ? int(uint16_t(SPCMGetSampleSize(i))) : 0;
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

static int CmdSetup(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, 0, kSetupHelp, "setup", pos, opt)) return kCliUsage;
    if (opt.help) return Help(kSetupHelp);
    if (pos.size() != 2) return Usage(kSetupHelp, "setup", "setup takes a ROM and an OFFSET");
    if (CliLoadRom(pos[0], true)) return kCliFailed;
    if (SPCMCheckPresence()) {
        CliError("%s already has a sample bank; it is never set up twice.", pos[0]);
        return kCliFailed;
    }
    int32_t offset = 0;
    if (const char* problem = RuleBankOffset(pos[1], FIOGetROMSize(), &offset))
        return Refuse(problem);
    if (SPCMSetupROM(offset) != 1) {
        CliError("The sample bank could not be built at %Xh", unsigned(offset));
        return kCliFailed;
    }
    if (SPCMReadIn(nullptr) || CliReplaceRom()) return kCliFailed;
    PrintBank();
    return kCliDone;
}

static void PrintSlot(int slot)
{
    printf("Slot: %.2X\n", slot);
    printf("Start: %Xh\n", unsigned(uint16_t(SPCMFetchStart(slot))));
    printf("Loop: %Xh\n", unsigned(uint16_t(SPCMFetchLoop(slot))));
    printf("Size: %d bytes\n", int(uint16_t(SPCMGetSampleSize(slot))));
}

// The slot argument, or -1 after the usage message.
static int SlotArg(const char* text, const char* help, const char* command)
{
    int slot;
    if (CliParseSlot(text, &slot)) return slot;
    char problem[96];
    snprintf(problem, sizeof problem, "Invalid slot '%.20s': give two hexadecimal digits, 00 to 3F",
             text);
    Usage(help, command, problem);
    return -1;
}

static void ClearProgress(bool shown)
{
    if (shown) fputs("\r                              \r", stderr);
}

// The search's in-process probe: the encoding of each candidate, and the smallest kept.
struct InProcessSearch {
    const WavAudio* wav;
    std::vector<uint8_t> last, best;
    bool progress;
};

// A loop start at or past the end of the sample has no encoding; it is skipped.
static int64_t ProbeInProcess(void* context, int64_t loopStart)
{
    InProcessSearch& s = *(InProcessSearch*)context;
    size_t count = s.wav->samples.size();
    if (size_t(loopStart) >= count) return kLoopSkip;
    s.last = BrrEncode(s.wav->samples.data(), count, size_t(loopStart));
    return int64_t(s.last.size());
}

static void KeepAndShowLeft(void* context, int64_t, int64_t left, bool best)
{
    InProcessSearch& s = *(InProcessSearch*)context;
    if (best) s.best.swap(s.last);
    if (s.progress) {
        fprintf(stderr, "\r%ld samples left...   ", long(left));
        fflush(stderr);
    }
}

// Searches the loop starts within range around loopStart for the smallest encoding and leaves
// it in best. Returns its loop start, or -1 after a message.
static long SearchLoop(const WavAudio& wav, long loopStart, long range,
                       std::vector<uint8_t>& best)
{
    int64_t first = 0, count = 0;
    if (const char* problem = RuleLoopRange(loopStart, range, &first, &count)) {
        CliError("%s", problem);
        return -1;
    }
    InProcessSearch s = {&wav, {}, {}, isatty(2) != 0};
    int64_t size = 0;
    long bestLoop = long(RuleSearchLoop(first, count, ProbeInProcess, KeepAndShowLeft, &s, &size));
    ClearProgress(s.progress);
    if (bestLoop < 0) {
        CliError("No loop start from %ld to %ld lies inside the sample (%zu samples)", long(first),
                 long(first + count - 1), wav.samples.size());
        return -1;
    }
    if (const char* problem = RuleFitProblem(size, kFitSearch)) {
        CliError("%s", problem);
        return -1;
    }
    best.swap(s.best);
    return bestLoop;
}

static int CmdInsert(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptLoop | kOptRange | kOptReplace, kInsertHelp, "insert", pos, opt))
        return kCliUsage;
    if (opt.help) return Help(kInsertHelp);
    if (pos.size() != 3) return Usage(kInsertHelp, "insert", "insert takes a ROM, a SLOT and a WAV");
    int slot = SlotArg(pos[1], kInsertHelp, "insert");
    if (slot < 0) return kCliUsage;
    uint32_t loop = 0, range = 0;
    if (opt.loop && !CliParseDecimal(opt.loop, 0x7FFFFFFF, &loop))
        return Usage(kInsertHelp, "insert", "--loop needs a decimal input sample number");
    if (opt.range && !CliParseDecimal(opt.range, 0x7FFFFFFF, &range))
        return Usage(kInsertHelp, "insert", "--loop-range needs a decimal range");
    if (opt.range && !opt.loop)
        return Usage(kInsertHelp, "insert", "--loop-range searches around --loop N; give both");

    if (OpenBank(pos[0], true)) return kCliFailed;
    if (SPCMFetchStart(slot) != 0) {
        if (!opt.replace) {
            CliError("Slot %.2X is in use.\nDelete it first, or give --replace.", slot);
            return kCliFailed;
        }
        SPCMDeleteSample(slot);
    }

    WavAudio wav;
    std::string why;
    if (WavReadFile(pos[2], wav, why) != kWavOk) {
        CliError("Cannot use the WAV file %s: %s", pos[2], why.c_str());
        return kCliFailed;
    }
    size_t count = wav.samples.size();
    std::vector<uint8_t> bytes = BrrEncode(wav.samples.data(), count, 0);
    long chosen = 0;
    if (!opt.loop || loop == 0) {
        // A search around loop start 0 has no candidate: it is refused with its message.
        if (opt.range) chosen = SearchLoop(wav, 0, long(range), bytes);
        else if (const char* problem = RuleFitProblem(int64_t(bytes.size()), kFitSample))
            return Refuse(problem);
    } else {
        // The window's Insert Looped first makes sure the smallest encoding can fit at all.
        if (const char* problem = RuleFitProblem(int64_t(bytes.size()), kFitSmallest))
            return Refuse(problem);
        if (opt.range) {
            chosen = SearchLoop(wav, long(loop), long(range), bytes);
        } else if (loop >= count) {
            CliError("The loop start %u lies at or past the end of the sample (%zu samples)", loop,
                     count);
            return kCliFailed;
        } else {
            bytes = BrrEncode(wav.samples.data(), count, loop);
            chosen = long(loop);
            if (const char* problem = RuleFitProblem(int64_t(bytes.size()), kFitSample))
                return Refuse(problem);
        }
    }
    if (chosen < 0) return kCliFailed;
    if (bytes.empty()) {
        CliError("The encoded sample is empty");
        return kCliFailed;
    }
    uint32_t loopOffset = RuleLoopOffset(uint32_t(chosen));
    if (SPCMInsertBytes(slot, bytes.data(), uint32_t(bytes.size()), loopOffset)) {
        CliError("The sample could not be stored in slot %.2X", slot);
        return kCliFailed;
    }
    SPCMStore();
    if (CliReplaceRom()) return kCliFailed;
    PrintSlot(slot);
    if (chosen) printf("Loop start: %ld\n", chosen);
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
    if (SPCMFetchStart(slot) == 0) {
        CliError("Slot %.2X is unused; there is nothing to delete.", slot);
        return kCliFailed;
    }
    int freed = uint16_t(SPCMDeleteSample(slot));
    SPCMStore();
    if (CliReplaceRom()) return kCliFailed;
    printf("Slot: %.2X\n", slot);
    printf("Freed: %d bytes\n", freed);
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
    return kCliDone;
}

// True when name ends in ext, letters compared without case.
static bool HasExtension(const char* name, const char* ext)
{
    size_t n = strlen(name), e = strlen(ext);
    if (n <= e) return false;
    for (size_t i = 0; i < e; i++) {
        char c = name[n - e + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

static int CmdExport(int argc, char** argv)
{
    std::vector<const char*> pos;
    Options opt;
    if (ParseArgs(argc, argv, kOptPitch, kExportHelp, "export", pos, opt)) return kCliUsage;
    if (opt.help) return Help(kExportHelp);
    if (pos.size() != 3) return Usage(kExportHelp, "export", "export takes a ROM, a SLOT and an OUT file");
    int slot = SlotArg(pos[1], kExportHelp, "export");
    if (slot < 0) return kCliUsage;
    const char* outPath = pos[2];
    bool wav = HasExtension(outPath, ".wav");
    if (!wav && !HasExtension(outPath, ".brr"))
        return Usage(kExportHelp, "export", "OUT must end in .brr or .wav");
    if (opt.pitch && !wav) return Usage(kExportHelp, "export", "--pitch is for .wav output only");

    uint16_t pitch = 0x1000;
    const char* pitchProblem = opt.pitch ? RulePitch(opt.pitch, &pitch) : nullptr;
    if (pitchProblem) return Refuse(pitchProblem);
    if (OpenBank(pos[0], false)) return kCliFailed;
    unsigned start = uint16_t(SPCMFetchStart(slot));
    if (start == 0) {
        CliError("Slot %.2X is unused; there is nothing to export.", slot);
        return kCliFailed;
    }
    uint16_t length = 0;
    const uint8_t* data = SPCMGetSampleData(slot, &length);
    if (!data) {
        CliError("The sample of slot %.2X lies outside audio RAM", slot);
        return kCliFailed;
    }
    size_t size = length;
    if (CliIsRomFile(outPath)) {
        CliError("%s is the ROM itself; export to another file.", outPath);
        return kCliFailed;
    }
    if (!wav) {
        if (CliWriteFile(outPath, data, size)) return kCliFailed;
        printf("Wrote %zu bytes of BRR to %s\n", size, outPath);
        return kCliDone;
    }
    // As the preview decodes it: the whole 9-byte blocks of the sample.
    size_t blocks = size / kBrrBlockBytes;
    if (blocks == 0) {
        CliError("The sample of slot %.2X holds no whole 9-byte BRR block", slot);
        return kCliFailed;
    }
    std::vector<int16_t> pcm = BrrPreview(data, blocks * kBrrBlockBytes, pitch);
    std::vector<uint8_t> file = WavWrite(pcm.data(), pcm.size(), kBrrOutputRate);
    if (CliWriteFile(outPath, file.data(), file.size())) return kCliFailed;
    printf("Wrote %zu samples at %u Hz, pitch %X, to %s\n", pcm.size(), kBrrOutputRate,
           unsigned(pitch), outPath);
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
    else {
        char problem[96];
        snprintf(problem, sizeof problem, "Unknown command '%.40s'", cmd);
        r = Usage(kTopHelp, nullptr, problem);
    }
    CliReleaseRom();
    if (fflush(stdout) != 0 && r == kCliDone) r = kCliFailed;
    return r;
}
