// insert.cpp - the insert options, with one parser for them, the request they make of the core,
// and the report of what an insertion did.
#include "tools/tarnsamples/insert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
// The Windows runtime spells this function with an underscore; the macro lets InsertRequest use
// one name on every platform.
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "bank/SPCM.h"
#include "brr/note.h"
#include "brr/pipeline.h"
#include "brr/resample.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/json.h"
#include "tools/progress.h"

// The value in upper-case hexadecimal digits.
static std::string Hex(unsigned v)
{
    char text[16];
    snprintf(text, sizeof text, "%X", v);
    return text;
}

// InsertOptionSet asks this before it reads a value, and that is what keeps a null pointer away
// from strcmp and the parsers. A new option that reads its value must be added here as well as
// there.
bool InsertOptionTakesValue(const char* name)
{
    return !strcmp(name, "loop") || !strcmp(name, "loop-end") || !strcmp(name, "loop-range") ||
           !strcmp(name, "rate") || !strcmp(name, "root") || !strcmp(name, "tune") ||
           !strcmp(name, "tune-to");
}

// A flag's value: none, "true" or "false". False for anything else.
static bool FlagValue(const char* value, bool* on)
{
    // The null test has to come first: a bare flag on the command line has no text to compare, and
    // it means on.
    if (!value || !strcmp(value, "true")) *on = true;
    else if (!strcmp(value, "false")) *on = false;
    else return false;
    return true;
}

// The option as the messages name it: "--name" on the command line, "name" in a manifest.
static std::string Named(const char* name, InsertNaming naming)
{
    // The std::string is what makes + join text; two plain character pointers could not be added.
    return (naming == kNamedAsKeys ? "" : "--") + std::string(name);
}

// Takes finished text, which may quote what the user typed. Failed takes a printf format, in which
// a % from such text would be read as a conversion.
static Verdict Problem(const std::string& text) { return FailedWith(kCliUsage, text); }

// The options that name a pitch: root, tune and tune-to (n as the messages name it).
static Verdict SetPitchOption(InsertOptions& o, const char* name, const char* value,
                              const std::string& n)
{
    if (!strcmp(name, "root")) {
        // Sets no flag of its own; others recognise a given root by rootHz being above 0.
        if (Verdict v = BrrParseNote(value, o.rootHz); !v) return Problem(n + ": " + v.message);
    } else if (!strcmp(name, "tune")) {
        if (Verdict v = BrrParseTune(value, o.tuneHz, o.tunePitch); !v)
            return Problem(n + ": " + v.message);
        // Set only after the text has been parsed, so hasTune implies that tuneHz and tunePitch
        // hold values.
        o.hasTune = true;
        o.tuneText = value;
    } else {
        // The last branch takes any other name as tune-to, so the caller must pass only the three
        // pitch options. Just the slot number is kept here; its pitch can be measured only once a
        // bank is open.
        if (!CliParseSlot(value, &o.tuneTo)) return Problem(n + " needs a slot, 00 to 3F");
        o.hasTuneTo = true;
    }
    return Done();
}

// Sets one option from its name and value, for the command line and the manifest alike; naming
// changes only the wording of the errors. Options arrive one by one in any order, so how they fit
// together is left to InsertOptionsCheck, to be called after the last one. A value option given
// twice keeps its later value.
Verdict InsertOptionSet(InsertOptions& o, const char* name, const char* value, InsertNaming naming)
{
    bool keys = naming == kNamedAsKeys;
    std::string n = Named(name, naming);
    if (InsertOptionTakesValue(name) && !value)
        return Failed(kCliUsage, "%.40s needs a value", n.c_str());
    if (!strcmp(name, "loop")) {
        // True for a loop of 0 too, which means no loop, so code that needs a real loop must also
        // look at loopSmpl and loopStart.
        o.hasLoop = true;
        o.loopSmpl = !strcmp(value, "smpl");
        if (!o.loopSmpl && !CliParseDecimal(value, 0x7FFFFFFF, &o.loopStart))
            return Problem(keys ? "loop must be a whole number (an input sample) or \"smpl\""
                                : "--loop needs a decimal input sample number, or smpl");
        // Clears a number left by an earlier loop option: after loop 500 and then loop smpl, no
        // 500 remains.
        if (o.loopSmpl) o.loopStart = 0;
    } else if (!strcmp(name, "loop-end")) {
        if (!CliParseDecimal(value, 0x7FFFFFFF, &o.loopEnd))
            return Problem(keys ? "loop-end must be a whole number (an input sample)"
                                : "--loop-end needs a decimal input sample number");
        o.hasLoopEnd = true;
    } else if (!strcmp(name, "loop-range")) {
        if (!CliParseDecimal(value, 0x7FFFFFFF, &o.range))
            return Problem(keys ? "loop-range must be a whole number" : "--loop-range needs a decimal range");
        o.hasRange = true;
    } else if (!strcmp(name, "rate")) {
        if (!EncodeParseRate(value, &o.rate))
            return Failed(kCliUsage, "%s needs a rate in Hz, decimal, %u to %u (a fraction will do: 2000.5)",
                          n.c_str(), kBrrRateMin, kBrrRateMax);
    } else if (!strcmp(name, "root") || !strcmp(name, "tune") || !strcmp(name, "tune-to")) {
        return SetPitchOption(o, name, value, n);
    } else if (bool* flag = !strcmp(name, "fit")       ? &o.fit
                            : !strcmp(name, "replace") ? &o.replace
                            : !strcmp(name, "json")    ? &o.json
                            : !strcmp(name, "gauss")   ? &o.gauss
                                                       : nullptr) {
        // flag points at the member of o that the name selected, and a name that matches none
        // gives null and falls through to the unknown option below. A value of false lets a
        // manifest switch a flag off again; any other text leaves the member as it was.
        if (!FlagValue(value, flag))
            return Failed(kCliUsage, "%.40s takes no value (or true or false)", n.c_str());
    } else {
        return Failed(kCliUsage, "Unknown option for insert: %.60s", n.c_str());
    }
    return Done();
}

// Looks only at combinations, as each value was checked when it was set. The first conflict found
// is the one reported.
Verdict InsertOptionsCheck(const InsertOptions& o, InsertNaming naming)
{
    bool keys = naming == kNamedAsKeys;
    if (o.hasRange && !o.hasLoop)
        return Problem(keys ? "loop-range searches around the loop start: give loop as well"
                            : "--loop-range searches around --loop N; give both");
    // A loopStart of 0 means no loop, so loop 0 with loop-end 900 is refused. A smpl loop also has
    // loopStart 0, but its loop comes from the WAV file, hence the separate test.
    if (o.hasLoopEnd && !o.loopSmpl && o.loopStart == 0)
        return Problem(keys ? "loop-end ends a loop: give loop = N (N above 0) or loop = \"smpl\""
                            : "--loop-end ends a loop: give --loop N (N above 0) or --loop smpl");
    // A rate of 0 stands for "not given", here and in the tuning test below.
    if (o.fit && o.rate)
        return Problem(keys ? "fit chooses the rate itself: give rate or fit, not both"
                            : "--fit chooses the rate itself; give --rate or --fit, not both");
    if (o.hasTune && o.hasTuneTo)
        return Problem(keys ? "tune and tune-to both tune the sample; choose one"
                            : "--tune and --tune-to both tune the sample; choose one");
    // A tuning fixes the stored rate through the wanted pitch, so it cannot be combined with
    // anything else that sets the rate.
    if ((o.hasTune || o.hasTuneTo) && o.fit)
        return Problem(keys ? "fit and a tuning both choose the rate; choose one (fit, or tune/tune-to)"
                            : "--fit and a tuning both choose the rate; choose one (--fit, or --tune/--tune-to)");
    if ((o.hasTune || o.hasTuneTo) && o.rate)
        return Problem(keys ? "rate and a tuning both choose the rate; choose one (rate, or tune/tune-to)"
                            : "--rate and a tuning both choose the rate; choose one (--rate, or --tune/--tune-to)");
    return Done();
}

// The range search's progress on stderr.
static void ShowLeft(int64_t left)
{
    // The carriage return writes each count over the last one, and the trailing spaces cover the
    // digit left behind when the count gets shorter, as from 1000 to 999. With no line end in the
    // text, the flush makes sure it shows at once.
    fprintf(stderr, "\r%ld samples left...   ", long(left));
    fflush(stderr);
}

// Wipes the counter line only when a progress function was set, which happens only on a terminal,
// so a redirected stderr gets no blanks. ProgressEnd is called in both cases.
void InsertEndProgress(const WavInsertRequest& r)
{
    if (r.progress) fputs("\r                              \r", stderr);
    ProgressEnd();
}

// Copies the options into a request for the core. The free space and the target of tune-to depend
// on the open bank, so they are not set here: the caller must add them before encoding.
WavInsertRequest InsertRequest(const InsertOptions& o, const char* path)
{
    WavInsertRequest r;
    // Descriptor 2 is stderr, the stream ShowLeft writes to; stdout may be redirected without
    // losing the counter.
    if (isatty(2)) r.progress = ShowLeft;
    if (!o.hasRange) r.encode.progress = ProgressTell;   // a range search shows its own
    r.encode.path = path;
    r.encode.loopSmpl = o.loopSmpl;
    r.encode.loopStart = o.loopStart;
    r.encode.hasLoopEnd = o.hasLoopEnd;
    r.encode.loopEnd = o.loopEnd;
    r.encode.loopSearched = o.hasRange;
    r.encode.rate = o.rate;
    r.encode.fit = o.fit;
    r.encode.gauss = o.gauss;
    r.hasRange = o.hasRange;
    r.range = o.range;
    r.encode.rootHz = o.rootHz;
    if (o.hasTune) {
        r.encode.tuneHz = o.tuneHz;
        r.encode.tunePitch = o.tunePitch;
        BrrNote n = BrrNoteOf(o.tuneHz);
        char what[96];
        // This text names the target in the report's "Tuned: to" line. A tuning of 440 Hz at pitch
        // 1000h reads "A4 +0.0 cents at pitch 1000".
        snprintf(what, sizeof what, "%s %+.1f cents at pitch %X", BrrNoteName(n.midi).c_str(),
                 n.cents, o.tunePitch);
        r.encode.tuneWhat = what;
    }
    return r;
}

std::string RootText(const BrrRoot& root)
{
    // A frequency of 0 or less means that no root is known, and BrrNoteOf must not be asked for
    // its note.
    if (root.hz <= 0) return "none (no clear pitch)";
    BrrNote n = BrrNoteOf(root.hz);
    char text[96];
    snprintf(text, sizeof text, "%s %+.1f cents, %.1f Hz (%s)", BrrNoteName(n.midi).c_str(), n.cents,
             root.hz, BrrRootSourceName(root.source));
    return text;
}

// One decimal, as the text report prints it: 261.626 becomes 2616.26, then 2616, then 261.6.
static double Tenth(double v) { return std::round(v * 10) / 10; }

// All four keys are present in every case; without a clear pitch the first three are null and
// source still tells where the result came from.
Json RootJson(const BrrRoot& root)
{
    Json j;
    if (root.hz > 0) {
        BrrNote n = BrrNoteOf(root.hz);
        j["note"] = BrrNoteName(n.midi);
        j["cents"] = Tenth(n.cents);
        j["hz"] = Tenth(root.hz);
    } else {
        j["note"] = nullptr;
        j["cents"] = nullptr;
        j["hz"] = nullptr;
    }
    j["source"] = BrrRootSourceName(root.source);
    return j;
}

// The report as text lines.
static void PrintText(const InsertReport& r, unsigned start, unsigned loop, int size, int room)
{
    std::string rate = EncodeRateText(r.rate);
    printf("Slot: %.2X\n", r.slot);
    printf("Start: %Xh\n", start);
    printf("Loop: %Xh\n", loop);
    printf("Size: %d bytes\n", size);
    if (r.looped) printf("Loop start: %ld\n", r.loopStart);
    // An exact comparison: a rate that differs by a fraction of a hertz is still reported as
    // resampled.
    if (r.rate != r.fileRate) printf("Rate: %s Hz (resampled from %u Hz)\n", rate.c_str(), unsigned(r.fileRate));
    else printf("Rate: %s Hz\n", rate.c_str());
    // A block holds 16 samples, so the unrolled length follows from the block count. A loop of 100
    // samples repeated 4 times fills 25 blocks and is shown as 400 samples.
    if (r.looped && r.unrolled)
        printf("Loop length: %zu samples, unrolled to %zu samples in %zu blocks\n",
               r.loopLength, r.loopBlocks * 16, r.loopBlocks);
    else if (r.looped)
        printf("Loop length: %zu samples, %zu blocks, not unrolled\n", r.loopLength, r.loopBlocks);
    printf("Pitch: %X\n", r.pitch);
    printf("Root: %s\n", RootText(r.root).c_str());
    // A rootPitch of 0 means there is none to show, and the line is left out.
    if (r.rootPitch)
        printf("Root pitch: %X (plays %s in tune)\n", r.rootPitch,
               BrrNoteName(BrrNoteOf(r.root.hz).midi).c_str());
    // The closing words on unrolling appear only for a looped sample.
    if (r.tuned)
        printf("Tuned: to %s, %+.2f cents from it%s\n", r.tuneWhat.c_str(), r.tuneCents,
               !r.looped ? "" : r.unrolled ? "; the loop was unrolled" : "; the loop was not unrolled");
    printf("Free space: %d bytes\n", room);
}

// Joins two sources: start, loop, size and free space are read from the bank, the rest comes from
// the report. It must therefore run after the sample was inserted, with r.slot set.
void InsertPrint(const InsertOptions& o, const char* rom, const InsertReport& r)
{
    unsigned start = uint16_t(SPCMFetchStart(r.slot)), loop = uint16_t(SPCMFetchLoop(r.slot));
    int size = int(uint16_t(SPCMGetSampleSize(r.slot)));
    int room = int(uint16_t(SPCMGetFree()));
    if (!o.json) {
        PrintText(r, start, loop, size, room);
        return;
    }
    Json j;
    j["rom"] = JsonText(rom);
    char slot[4];
    snprintf(slot, sizeof slot, "%.2X", r.slot);
    j["slot"] = slot;
    j["index"] = r.slot;
    j["start"] = start;
    j["start_hex"] = Hex(start) + "h";
    j["loop"] = loop;
    j["loop_hex"] = Hex(loop) + "h";
    j["size"] = size;
    j["free"] = room;
    // As the text report writes it: whole hertz, or two decimals.
    if (r.rate == std::floor(r.rate)) j["rate"] = uint64_t(r.rate);
    else j["rate"] = std::round(r.rate * 100) / 100;
    j["file_rate"] = r.fileRate;
    j["resampled"] = r.rate != r.fileRate;
    // Both sides are wrapped in Json because a number and nullptr have no common type for the
    // conditional operator.
    j["loop_start"] = r.looped ? Json(r.loopStart) : Json(nullptr);
    // Without a loop, the length and block count are 0, while loop_start is null because 0 could
    // be taken for a sample position.
    j["loop_length"] = r.looped ? r.loopLength : 0;
    j["loop_blocks"] = r.looped ? r.loopBlocks : 0;
    j["unrolled"] = r.looped && r.unrolled;
    j["pitch"] = r.pitch;
    // Written without the "h" that the addresses above carry, the same as in the text report.
    j["pitch_hex"] = Hex(r.pitch);
    j["root"] = RootJson(r.root);
    j["root_pitch"] = r.rootPitch ? Json(r.rootPitch) : Json(nullptr);
    j["root_pitch_hex"] = r.rootPitch ? Json(Hex(r.rootPitch)) : Json(nullptr);
    if (r.tuned) {
        Json t;
        t["to"] = r.tuneWhat;
        // Two decimals, as in the text report, since what remains of a tuning is often a small
        // fraction of a cent.
        t["cents"] = std::round(r.tuneCents * 100) / 100;
        j["tune"] = t;
    } else {
        j["tune"] = nullptr;
    }
    PrintJson(j);
}

