// cmd_insert.cpp - tarnsamples insert ROM SLOT WAV|FILE.brr [OPTIONS]: encodes a WAV file, or
// checks a BRR stream, and stores it in a slot at the end of the used data.
#include <cstdio>

#include "bank/SPCM.h"
#include "bank/brrfile.h"
#include "bank/rules.h"
#include "bank/slotnote.h"
#include "tools/tarnsamples/bankplan.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"
#include "tools/tarnsamples/insert.h"
#include "tools/progress.h"

// Takes one input file through a fixed sequence: parse and check the options, open the bank,
// measure the note to tune to, free the slot, produce BRR bytes in memory, insert them, then write
// the ROM. The bank calls take no handle, so they all work on the bank that OpenBank loaded. Each
// step hands back a Verdict, and CmdInsert turns the first failure into the exit code. SPCMStore
// and CliReplaceRom run only once every earlier step has succeeded, so a refusal on the way
// returns before either. WAV and .brr input part ways in SampleOf and again at the printing.
static const char kInsertHelp[] =
    "Usage: tarnsamples insert ROM SLOT WAV [--rate HZ | --fit] [--loop N|smpl [--loop-end M]]\n"
    "                          [--loop-range R] [--gauss] [--replace] [--json] [--wait]\n"
    "                          [--root NOTE] [--tune NOTE@PITCH | --tune-to SLOT2]\n"
    "       tarnsamples insert ROM SLOT FILE.brr [--loop-block N] [--replace] [--wait]\n"
    "Encodes WAV into BRR and stores it in SLOT at the end of the used data, then prints\n"
    "the slot, start, loop, size, the loop start, the rate, the loop's length in samples\n"
    "and blocks, the DSP pitch at which the sample plays at its recorded pitch (rate x\n"
    "4096 / 32000, hexadecimal: the value for the game's instrument table), its root note\n"
    "(detected, from the smpl chunk, or given) with the DSP pitch that plays that note in\n"
    "tune, and the free space left. A used slot is refused unless --replace is given. The\n"
    "WAV's channels are mixed to mono; its rate is kept unless --rate, --fit or a tuning\n"
    "is given.\n"
    "  --rate HZ       resample to HZ (decimal, 1000 to 128000, a fraction allowed:\n"
    "                  2000.5) with libsoxr at its very-high quality before encoding\n"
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
    "  --root NOTE     the recording's note, in place of the one detected: a name with an\n"
    "                  octave (C4, F#3, Eb5; C4 is MIDI note 60, A4 440 Hz), optionally\n"
    "                  with cents (A4-12), or a frequency (440Hz). Without it, the note is\n"
    "                  detected on the recording's sustained part; the smpl chunk's note\n"
    "                  settles an octave, and one more than a semitone away is warned of.\n"
    "  --tune NOTE@PITCH  resample so that DSP pitch PITCH (hexadecimal) plays NOTE.\n"
    "  --tune-to SLOT2 resample so that the sample plays the note SLOT2's sample plays now:\n"
    "                  the same fundamental at pitch 1000, so the same note at every pitch.\n"
    "                  With --replace, SLOT2 may be SLOT: its stock sample is measured first.\n"
    "                  A tuning works with --loop and --loop smpl and wins over a\n"
    "                  block-aligned loop rate: the report gives what remains of the tuning\n"
    "                  in cents and whether the loop was unrolled. It is refused when either\n"
    "                  side has no clear pitch, and with --fit or --rate (choose one).\n"
    "  --json          the report as one JSON document: {\"rom\", \"slot\", \"index\",\n"
    "                  \"start\", \"start_hex\", \"loop\", \"loop_hex\", \"size\", \"free\",\n"
    "                  \"rate\", \"file_rate\", \"resampled\", \"loop_start\" (null: no loop),\n"
    "                  \"loop_length\", \"loop_blocks\", \"unrolled\", \"pitch\",\n"
    "                  \"pitch_hex\", \"root\": {\"note\", \"cents\", \"hz\", \"source\":\n"
    "                  detected|smpl|given|none}, \"root_pitch\", \"root_pitch_hex\",\n"
    "                  \"tune\": {\"to\", \"cents\"} or null}; numbers are decimal.\n"
    "A loop that starts at the first sample is stored after one pass of the loop.\n"
    "A .brr file is stored as it is, with no re-encoding. One of 9k + 2 bytes starts with\n"
    "its loop offset in bytes (2 bytes, little-endian; 0 with no LOOP flag means no loop);\n"
    "one of 9k bytes is a raw stream. The stream is refused when its last block has no END\n"
    "flag, an earlier block has one, LOOP and the loop disagree, or the loop is no block of\n"
    "the stream; a loop block with a filter other than 0, and decoded values the console's\n"
    "interpolation would wrap, are stored with a warning.\n"
    "  --loop-block N  the loop of a raw stream: block N (decimal, from 0).\n"
    "WAV and FILE.brr must be regular files (not pipes, devices or folders) of at most\n"
    "1 GiB (a WAV) and 1 MiB (a .brr); larger ones are refused before they are read.\n"
    CLI_WAIT_HELP;

// The combinations of options that a .brr stream or a WAV file does not take; done when
// there is none.
static Verdict CheckKind(const Args& a, const InsertOptions& ins, bool brr, uint32_t* loopBlock)
{
    // hasLoop is set whenever --loop was given, so even --loop 0, which means no loop, is refused
    // for a .brr file.
    if (brr && (ins.hasLoop || ins.hasRange))
        return Usage(a, "--loop and --loop-range are for WAV files; a .brr stream takes --loop-block");
    // A nonzero rate is the sign that --rate was given. --json is refused because the .brr path
    // ends in PrintStored, which writes text only. --replace is not tested here: it works for both
    // kinds of file.
    if (brr && (ins.hasLoopEnd || ins.rate || ins.fit || ins.json || ins.gauss))
        return Usage(a, "--loop-end, --rate, --fit, --gauss and --json are for WAV files; a .brr "
                        "stream is stored as it is");
    // --root has no flag of its own; a frequency above 0 shows that it was given.
    if (brr && (ins.rootHz > 0 || ins.hasTune || ins.hasTuneTo))
        return Usage(a, "--root, --tune and --tune-to are for WAV files; a .brr stream is stored "
                        "as it is");
    // a.loopBlock is the option's text and null when it is absent, so --loop-block 0 still counts
    // as given.
    if (!brr && a.loopBlock) return Usage(a, "--loop-block is for raw .brr streams");
    // The limit 7FFFFFFFh keeps the number inside a long even where long has 32 bits, as CmdInsert
    // passes it on as one.
    if (a.loopBlock && !CliParseDecimal(a.loopBlock, 0x7FFFFFFF, loopBlock))
        return Usage(a, "--loop-block needs a decimal block number");
    // Runs after the whole command line is parsed, as these rules compare options that may come in
    // any order. Only the message is taken from the verdict; Usage makes this command's usage
    // error of it.
    if (Verdict v = InsertOptionsCheck(ins); !v) return Usage(a, v.message);
    return Done();
}

// Makes the slot free to take a sample: refused when it is in use, unless replace.
static Verdict FreeSlot(int slot, bool replace)
{
    // A start address of 0 marks an unused slot.
    if (SPCMFetchStart(slot) == 0) return Done();
    if (!replace)
        return Failed(kCliFailed, "Slot %.2X is in use.\nDelete it first, or give --replace.", slot);
    // The delete has to come before the encoding: SampleOf asks for the free space afterwards, so
    // the old sample's bytes count as room for the new one. When a later step fails, CmdInsert
    // returns without calling SPCMStore, so this delete is not stored.
    SPCMDeleteSample(slot);
    return Done();
}

// The sample that the file gives: a .brr stream checked, or a WAV file encoded as the options
// say into the free space, with the figures in report. Warnings are printed either way.
static Verdict SampleOf(const Args& a, const InsertOptions& ins, bool brr, long loopBlock,
                        const EncodeRequest& tuneTo, EntrySample& sample, InsertReport& report)
{
    const char* path = a.pos[2];
    // The cast keeps the low 16 bits, so a count of 8000h or more cannot turn negative when it is
    // widened: FFF0h becomes 65520, not -16.
    int64_t room = uint16_t(SPCMGetFree());
    if (!brr) {
        WavInsertRequest req = InsertRequest(ins, path);
        // InsertRequest can fill in only a --tune, which needs no bank. The target of --tune-to
        // was measured earlier by CmdInsert and is added here. It cannot overwrite a --tune,
        // because InsertOptionsCheck refuses the two together.
        if (ins.hasTuneTo) {
            req.encode.tuneHz = tuneTo.tuneHz;
            req.encode.tunePitch = tuneTo.tunePitch;
            req.encode.tuneWhat = tuneTo.tuneWhat;
        }
        // The same figure goes in twice, as the encoder's room and as the request's freeSpace, and
        // both must be the space left after a --replace delete.
        req.encode.room = size_t(room);
        req.checkFree = true;
        req.freeSpace = room;
        ProgressBegin("Encoding");
        Verdict v = WavInsertEncode(req, sample.bytes, sample.loopOffset, report);
        // Called on failure as well, because it closes what ProgressBegin opened. It comes before
        // the warnings so that they do not land on a half-written progress line.
        InsertEndProgress(req);
        for (const std::string& w : report.warnings) Warn(w);
        return v;
    }
    std::vector<std::string> warnings;
    // The bytes come from the file without any encoding. Nothing on this path fills in report,
    // which is why the result is printed by PrintStored and not by InsertPrint.
    Verdict v = BrrFileRead(path, loopBlock, sample.bytes, sample.loopOffset, warnings);
    for (const std::string& w : warnings) Warn(w);
    if (!v) return v;
    // A stream has a fixed size that no option can reduce, so it can be held against the free
    // space only after it has been read.
    return RuleFitProblem(int64_t(sample.bytes.size()), room, kFitSample);
}

// Reads each figure back from the bank, so it must be called after the insertion; the free space
// shown is then what is left with the new sample in place.
static void PrintStored(int slot)
{
    printf("Slot: %.2X\n", slot);
    // Cut to 16 bits before it becomes unsigned; a sign-extended address such as FFFF9000h would
    // otherwise print with eight digits.
    printf("Start: %Xh\n", unsigned(uint16_t(SPCMFetchStart(slot))));
    printf("Loop: %Xh\n", unsigned(uint16_t(SPCMFetchLoop(slot))));
    printf("Size: %d bytes\n", int(uint16_t(SPCMGetSampleSize(slot))));
    printf("Free space: %d bytes\n", int(uint16_t(SPCMGetFree())));
}

int CmdInsert(int argc, char** argv)
{
    Args a;
    a.command = "insert";
    a.helpText = kInsertHelp;
    InsertOptions ins;
    int slot = 0;
    uint32_t loopBlock = 0;
    // Passing ins lets the parser fill in the insert options along with the common ones in a; the
    // commands without such options leave this argument out.
    if (Verdict v = ParseArgs(argc, argv, kOptLoopBlock | kOptWait, a, &ins); !v) return Report(v);
    // Help is tested before the arguments are counted, so asking for help works without a ROM,
    // slot or file.
    if (a.help) return Help(a);
    if (a.pos.size() != 3) return Report(Usage(a, "insert takes a ROM, a SLOT and a WAV"));
    if (Verdict v = SlotArg(a, a.pos[1], &slot); !v) return Report(v);
    // The extension alone decides how the file is treated; its contents are not looked at here.
    bool brr = HasExtension(a.pos[2], ".brr");
    // Done before OpenBank, so a wrong combination of options is refused without touching the ROM.
    if (Verdict v = CheckKind(a, ins, brr, &loopBlock); !v) return Report(v);

    // The second argument is true here, while the list and notes commands, which only read, pass
    // false.
    if (Verdict v = OpenBank(a.pos[0], true, nullptr, a.wait); !v) return Report(v);
    // The slot tuned to is measured before anything changes: with --replace it may be the
    // slot itself, whose stock sample is about to go.
    EncodeRequest tuneTo;
    if (ins.hasTuneTo)
        if (Verdict v = BankTuneTo(ins.tuneTo, tuneTo); !v) return Report(v);
    if (Verdict v = FreeSlot(slot, ins.replace); !v) return Report(v);
    EntrySample sample;
    InsertReport report;
    // Set by hand because InsertPrint later uses report.slot to look up the start, loop and size
    // in the bank.
    report.slot = slot;
    // Block 0 is a valid loop block, so "none given" needs a value outside the range: -1.
    Verdict v = SampleOf(a, ins, brr, a.loopBlock ? long(loopBlock) : -1, tuneTo, sample, report);
    if (!v) return Report(v);
    // A nonzero result means failure here, the reverse of a Verdict, which is true on success.
    if (SPCMInsertBytes(slot, sample.bytes.data(), uint32_t(sample.bytes.size()),
                        sample.loopOffset))
        return Report(Failed(kCliFailed, "The sample could not be stored in slot %.2X", slot));
    // Has to follow the insertion for the new sample to be part of what is stored. CliReplaceRom
    // comes last, and when it fails the error is reported and no figures are printed.
    SPCMStore();
    if (Verdict w = CliReplaceRom(); !w) return Report(w);
    if (brr) PrintStored(slot);
    else InsertPrint(ins, a.pos[0], report);
    return kCliDone;
}
