// insert.cpp - the insert options, the WAV's loop, the rate (given or fitted to the free
// space), the loop range search over the sizes the plans predict, the encoding of the chosen
// candidate, and the report.
#include "tools/tarnsamples/insert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
#include "bank/rules.h"
#include "brr/brr.h"
#include "brr/encode_gauss.h"
#include "brr/fit.h"
#include "brr/resample.h"
#include "brr/wav.h"
#include "bank/brrfile.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/json.h"

static char problemText[160];   // InsertOptionSet's message with the value in it

// The value in upper-case hexadecimal digits.
static std::string Hex(unsigned v)
{
    char text[16];
    snprintf(text, sizeof text, "%X", v);
    return text;
}

bool InsertOptionTakesValue(const char* name)
{
    return !strcmp(name, "loop") || !strcmp(name, "loop-end") || !strcmp(name, "loop-range") ||
           !strcmp(name, "rate");
}

// A flag's value: none, "true" or "false". False for anything else.
static bool FlagValue(const char* value, bool* on)
{
    if (!value || !strcmp(value, "true")) *on = true;
    else if (!strcmp(value, "false")) *on = false;
    else return false;
    return true;
}

const char* InsertOptionSet(InsertOptions& o, const char* name, const char* value)
{
    if (InsertOptionTakesValue(name) && !value) {
        snprintf(problemText, sizeof problemText, "--%.40s needs a value", name);
        return problemText;
    }
    if (!strcmp(name, "loop")) {
        o.hasLoop = true;
        o.loopSmpl = !strcmp(value, "smpl");
        if (!o.loopSmpl && !CliParseDecimal(value, 0x7FFFFFFF, &o.loopStart))
            return "--loop needs a decimal input sample number, or smpl";
        if (o.loopSmpl) o.loopStart = 0;
    } else if (!strcmp(name, "loop-end")) {
        if (!CliParseDecimal(value, 0x7FFFFFFF, &o.loopEnd))
            return "--loop-end needs a decimal input sample number";
        o.hasLoopEnd = true;
    } else if (!strcmp(name, "loop-range")) {
        if (!CliParseDecimal(value, 0x7FFFFFFF, &o.range)) return "--loop-range needs a decimal range";
        o.hasRange = true;
    } else if (!strcmp(name, "rate")) {
        if (!CliParseDecimal(value, kBrrRateMax, &o.rate) || o.rate < kBrrRateMin) {
            snprintf(problemText, sizeof problemText,
                     "--rate needs a rate in Hz, decimal, %u to %u", kBrrRateMin, kBrrRateMax);
            return problemText;
        }
    } else if (bool* flag = !strcmp(name, "fit")       ? &o.fit
                            : !strcmp(name, "replace") ? &o.replace
                            : !strcmp(name, "json")    ? &o.json
                            : !strcmp(name, "gauss")   ? &o.gauss
                                                       : nullptr) {
        if (!FlagValue(value, flag)) {
            snprintf(problemText, sizeof problemText, "--%s takes no value (or true or false)", name);
            return problemText;
        }
    } else {
        snprintf(problemText, sizeof problemText, "Unknown option for insert: --%.60s", name);
        return problemText;
    }
    return nullptr;
}

const char* InsertOptionsCheck(const InsertOptions& o)
{
    if (o.hasRange && !o.hasLoop) return "--loop-range searches around --loop N; give both";
    if (o.hasLoopEnd && !o.loopSmpl && o.loopStart == 0)
        return "--loop-end ends a loop: give --loop N (N above 0) or --loop smpl";
    if (o.fit && o.rate) return "--fit chooses the rate itself; give --rate or --fit, not both";
    return nullptr;
}

// The rate as the report writes it: whole hertz, or two decimals where a fitted rate has more.
static void RateText(double rate, char* buf, size_t size)
{
    if (rate == std::floor(rate)) snprintf(buf, size, "%.0f", rate);
    else snprintf(buf, size, "%.2f", rate);
}

// Why a looped encoding is as large as it is, as one line: the loop's length at the stored
// rate, where it starts in the input, and how often it is repeated to fill whole blocks.
// Empty without a loop.
static std::string LoopGrowth(const BrrPlan& plan, long loopStart)
{
    if (plan.loopStart == 0) return "";
    size_t repeats = BrrLoopRepeats(plan.loopLength);
    char line[160];
    if (repeats == 1)
        snprintf(line, sizeof line, "\nLoop: %zu samples from sample %ld, whole 16-sample blocks",
                 plan.loopLength, loopStart);
    else
        snprintf(line, sizeof line,
                 "\nLoop: %zu samples from sample %ld, repeated %zu times to fill whole "
                 "16-sample blocks",
                 plan.loopLength, loopStart, repeats);
    return line;
}

static void ClearProgress(bool shown)
{
    if (shown) fputs("\r                              \r", stderr);
}

// The search's probe: the size that a loop from each candidate to the loop's end takes at the
// rate, from its plan; candidates past the loop's end have none and are skipped. Candidate 0
// is no loop, as loop start 0 is everywhere else.
struct PlanSearch {
    const WavAudio* wav;
    size_t loopEnd;
    double inRate, outRate;
    bool progress;
};

static int64_t ProbePlan(void* context, int64_t loopStart)
{
    const PlanSearch& s = *(const PlanSearch*)context;
    if (size_t(loopStart) > s.loopEnd) return kLoopSkip;
    BrrLoop loop{loopStart != 0, size_t(loopStart), s.loopEnd};
    size_t bytes = BrrPlanBytes(BrrPlanAt(s.wav->samples.size(), loop, s.inRate, s.outRate));
    return bytes ? int64_t(bytes) : kLoopSkip;
}

static void ShowLeft(void* context, int64_t, int64_t left, bool)
{
    if (!((const PlanSearch*)context)->progress) return;
    fprintf(stderr, "\r%ld samples left...   ", long(left));
    fflush(stderr);
}

// Searches the loop starts within range around loopStart for the smallest encoding at the
// rate; fit: it must fit the free space. Done with its loop start in *chosen.
static Verdict SearchLoop(const PlanSearch& s, long loopStart, long range, bool fit, long* chosen)
{
    int64_t first = 0, count = 0;
    if (const char* problem = RuleLoopRange(loopStart, range, &first, &count)) {
        // The window's message, and what the range must be when the search would start
        // below sample 0.
        if (range <= RuleMaxLoopRange(loopStart)) return Failed(kCliFailed, "%s", problem);
        if (loopStart == 0)
            return Failed(kCliFailed, "%s\nA range search needs a loop start of 1 or more.", problem);
        return Failed(kCliFailed,
                      "%s\nThe maximum range must be at most 2 * %ld + 1 = %lld, so that no loop "
                      "start tried lies below 0.",
                      problem, loopStart, (long long)RuleMaxLoopRange(loopStart));
    }
    PlanSearch ctx = s;
    ctx.progress = isatty(2) != 0;
    int64_t size = 0;
    long bestLoop = long(RuleSearchLoop(first, count, ProbePlan, ShowLeft, &ctx, &size));
    ClearProgress(ctx.progress);
    if (bestLoop < 0)
        return Failed(kCliFailed, "No loop start from %ld to %ld lies inside the sample (%zu samples)",
                      long(first), long(first + count - 1), s.wav->samples.size());
    const char* problem = fit ? RuleFitProblem(size, kFitSearch) : nullptr;
    if (problem) {
        BrrLoop loop{bestLoop != 0, size_t(bestLoop), s.loopEnd};
        BrrPlan plan = BrrPlanAt(s.wav->samples.size(), loop, s.inRate, s.outRate);
        return Failed(kCliFailed, "%s%s", problem, LoopGrowth(plan, bestLoop).c_str());
    }
    *chosen = bestLoop;
    return Done();
}

// The loop the options give for the recording, with its start in input samples; refused when
// the file or the numbers give none that lies inside the sample.
static Verdict TakeLoop(const InsertOptions& o, const WavAudio& wav, const char* wavPath,
                     BrrLoop& loop)
{
    size_t count = wav.samples.size();
    loop = BrrLoop();
    if (o.loopSmpl) {
        std::string why;
        if (WavSmplLoop(wav, loop.start, loop.end, why) != kWavLoopOk)
            return Failed(kCliFailed, "Cannot use the loop of the WAV file %s: %s", wavPath,
                          why.c_str());
        loop.on = true;
    } else if (o.loopStart) {
        loop = {true, o.loopStart, count ? count - 1 : 0};
    }
    if (o.hasLoopEnd && loop.on) {
        if (o.loopEnd >= count)
            return Failed(kCliFailed, "The loop end %u lies at or past the end of the sample (%zu samples)",
                          o.loopEnd, count);
        if (o.loopEnd < loop.start && loop.start < count)
            return Failed(kCliFailed, "The loop end %u lies before the loop start %zu", o.loopEnd,
                          loop.start);
        loop.end = o.loopEnd;
    }
    return Done();
}

// The rate to store the recording at: the file's own, the one given, or the fit's. Refused
// when the file gives no rate to resample from or nothing fits.
static Verdict ChooseRate(const InsertOptions& o, const WavAudio& wav, const char* wavPath,
                          const BrrLoop& loop, long fitRoom, double& outRate)
{
    if ((o.rate || o.fit) && wav.rate == 0)
        return Failed(kCliFailed, "The WAV file %s gives no sample rate to resample from", wavPath);
    if (o.rate) outRate = o.rate;
    if (!o.fit) return Done();
    size_t count = wav.samples.size();
    if (loop.on && loop.start >= count)
        return Failed(kCliFailed, "The loop start %zu lies at or past the end of the sample (%zu samples)",
                      loop.start, count);
    int room = fitRoom >= 0 ? int(fitRoom) : int(uint16_t(SPCMGetFree()));
    double top = std::min(double(wav.rate), double(kBrrRateMax));
    BrrFit fit = BrrFitRate(count, loop, wav.rate, top, size_t(room));
    if (!fit.found) {
        char rate[32];
        RateText(fit.rate, rate, sizeof rate);
        if (fit.bytes == 0)
            return Failed(kCliFailed, "The sample cannot be fitted: it is too short for any rate");
        return Failed(kCliFailed,
                      "Input sample too large at every rate from %.0f Hz up.\nSize: %zu bytes at "
                      "%s Hz\nFree: %d bytes",
                      std::min(kBrrFitFloorRate, top), fit.bytes, rate, room);
    }
    outRate = fit.rate;
    return Done();
}

Verdict InsertRecording(const InsertOptions& o, const char* path, WavAudio& wav, BrrLoop& loop)
{
    std::string why;
    if (WavReadFile(path, wav, why) != kWavOk)
        return Failed(kCliFailed, "Cannot use the WAV file %s: %s", path, why.c_str());
    return TakeLoop(o, wav, path, loop);
}

Verdict InsertEncodeWav(const InsertOptions& o, const char* path, bool fit, std::vector<uint8_t>& bytes,
                    uint32_t& loopOffset, InsertReport& report, long fitRoom)
{
    int slot = report.slot;
    report = InsertReport();
    report.slot = slot;
    WavAudio wav;
    BrrLoop loop;
    if (Verdict v = InsertRecording(o, path, wav, loop); !v) return v;
    size_t count = wav.samples.size();
    std::string why;
    const double inRate = wav.rate ? wav.rate : 1.0;
    double outRate = inRate;
    if (Verdict v = ChooseRate(o, wav, path, loop, fitRoom, outRate); !v) return v;

    // The window's Insert Looped first makes sure that the smallest encoding, the unlooped one
    // of everything up to the loop's end, can fit at all.
    long chosen = long(loop.start);
    size_t upTo = loop.on ? loop.end + 1 : count;
    BrrPlan smallest = BrrPlanAt(upTo, BrrLoop(), inRate, outRate);
    if (fit && !o.fit && loop.on)
        if (const char* problem = RuleFitProblem(int64_t(BrrPlanBytes(smallest)), kFitSmallest))
            return Failed(kCliFailed, "%s", problem);
    if (o.hasRange) {
        PlanSearch s{&wav, loop.on ? loop.end : count - 1, inRate, outRate, false};
        Verdict v = SearchLoop(s, loop.on ? long(loop.start) : 0, long(o.range), fit, &chosen);
        if (!v) return v;
        loop = {chosen != 0, size_t(chosen), s.loopEnd};
    } else if (loop.on && loop.start >= count) {
        return Failed(kCliFailed, "The loop start %zu lies at or past the end of the sample (%zu samples)",
                      loop.start, count);
    }

    std::vector<int16_t> pcm;
    BrrPlan plan;
    if (!BrrPrepare(wav.samples.data(), count, loop, inRate, outRate, pcm, plan, why)) {
        char rateText[32];
        RateText(outRate, rateText, sizeof rateText);
        return Failed(kCliFailed, "Cannot encode the WAV file %s at %s Hz: %s", path, rateText,
                      why.c_str());
    }
    // The Gaussian-aware encoding has the plain one's layout and size, which the plan, the
    // fit and the loop range search have reckoned with.
    bytes = o.gauss ? BrrEncodeGauss(pcm.data(), plan.count, plan.loopStart)
                    : BrrEncode(pcm.data(), plan.count, plan.loopStart);
    if (fit && !o.hasRange)
        if (const char* problem = RuleFitProblem(int64_t(bytes.size()), kFitSample))
            return Failed(kCliFailed, "%s%s", problem, LoopGrowth(plan, chosen).c_str());
    loopOffset = RuleLoopOffset(uint32_t(plan.loopStart));
    report.fileRate = wav.rate;
    report.rate = outRate;
    report.looped = loop.on;
    report.loopStart = loop.on ? chosen : 0;
    report.loopLength = plan.loopLength;
    report.unrolled = BrrPlanUnrolled(plan);
    if (plan.loopStart) report.loopBlocks = bytes.size() / kBrrBlockBytes - BrrLoopBlock(plan.loopStart);
    report.bytes = bytes.size();
    report.pitch = BrrPitchForRate(outRate);
    return Done();
}

void InsertPrint(const InsertOptions& o, const char* rom, const InsertReport& r)
{
    unsigned start = uint16_t(SPCMFetchStart(r.slot)), loop = uint16_t(SPCMFetchLoop(r.slot));
    int size = int(uint16_t(SPCMGetSampleSize(r.slot)));
    int room = int(uint16_t(SPCMGetFree()));
    char rate[32];
    RateText(r.rate, rate, sizeof rate);
    if (!o.json) {
        printf("Slot: %.2X\n", r.slot);
        printf("Start: %Xh\n", start);
        printf("Loop: %Xh\n", loop);
        printf("Size: %d bytes\n", size);
        if (r.looped) printf("Loop start: %ld\n", r.loopStart);
        if (r.rate != r.fileRate) printf("Rate: %s Hz (resampled from %u Hz)\n", rate, unsigned(r.fileRate));
        else printf("Rate: %s Hz\n", rate);
        if (r.looped && r.unrolled)
            printf("Loop length: %zu samples, unrolled to %zu samples in %zu blocks\n",
                   r.loopLength, r.loopBlocks * 16, r.loopBlocks);
        else if (r.looped)
            printf("Loop length: %zu samples, %zu blocks, not unrolled\n", r.loopLength, r.loopBlocks);
        printf("Pitch: %X\n", r.pitch);
        printf("Free space: %d bytes\n", room);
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
    j["loop_start"] = r.looped ? Json(r.loopStart) : Json(nullptr);
    j["loop_length"] = r.looped ? r.loopLength : 0;
    j["loop_blocks"] = r.looped ? r.loopBlocks : 0;
    j["unrolled"] = r.looped && r.unrolled;
    j["pitch"] = r.pitch;
    j["pitch_hex"] = Hex(r.pitch);
    PrintJson(j);
}

// The whole file at path, read as the file of what.
static Verdict ReadWholeFile(const char* path, const char* what, std::vector<uint8_t>& bytes)
{
    int r = PlatReadWholeFile(path, bytes);
    if (r == PLAT_READ_NOT_OPENED)
        return Failed(kCliFailed, "Cannot read the %s %s (%s)", what, path, strerror(errno));
    if (r != PLAT_READ_OK) return Failed(kCliFailed, "Cannot read the %s %s", what, path);
    return Done();
}

Verdict InsertCheckedBrr(const char* path, long loopBlock, EntrySample& sample,
                         std::vector<std::string>& warnings)
{
    std::vector<uint8_t> file;
    if (Verdict v = ReadWholeFile(path, "BRR file", file); !v) return v;
    BrrFileInfo info;
    char text[600];
    if (BrrFileCheck(file.data(), file.size(), loopBlock, &info) != kBrrFileOk) {
        BrrFileFaultText(info, text, sizeof text);
        return Failed(kCliFailed, "Cannot store the BRR file %s: %s", path, text);
    }
    if (BrrFileWarnings(info, text, sizeof text)) {
        for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n"))
            warnings.push_back(std::string(path) + ": " + line);
    }
    sample.bytes.assign(file.begin() + long(info.streamAt), file.end());
    sample.loopOffset = info.loopOffset < 0 ? 0 : uint32_t(info.loopOffset);
    return Done();
}
