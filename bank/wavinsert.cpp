// wavinsert.cpp - a WAV file made ready for the bank: the pipeline's steps, the loop range search
// over the sizes the plans predict, the window's checks of the free space, and the figures.
#include "bank/wavinsert.h"

#include <cstdio>

#include "bank/rules.h"
#include "brr/brr.h"
#include "brr/fit.h"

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

// The search's probe: the size that a loop from each candidate to the loop's end takes at the
// rate, from its plan; candidates past the loop's end have none and are skipped. Candidate 0
// is no loop, as loop start 0 is everywhere else.
struct PlanSearch {
    const EncodeSource* src;
    size_t loopEnd;
    double outRate;
    void (*progress)(int64_t left);
};

static int64_t ProbePlan(void* context, int64_t loopStart)
{
    const PlanSearch& s = *(const PlanSearch*)context;
    if (size_t(loopStart) > s.loopEnd) return kLoopSkip;
    BrrLoop loop{loopStart != 0, size_t(loopStart), s.loopEnd};
    size_t bytes = BrrPlanBytes(BrrPlanAt(s.src->samples.size(), loop, s.src->rate, s.outRate));
    return bytes ? int64_t(bytes) : kLoopSkip;
}

static void ShowLeft(void* context, int64_t, int64_t left, bool)
{
    const PlanSearch& s = *(const PlanSearch*)context;
    if (s.progress) s.progress(left);
}

// The window's message for a loop start and range that give no candidates, and what the range
// must be when the search would start below sample 0.
static Verdict RangeRefused(const Verdict& refused, long loopStart, long range)
{
    if (range <= RuleMaxLoopRange(loopStart)) return refused;
    const char* problem = refused.message.c_str();
    if (loopStart == 0)
        return Failed(kVerdictRefused, "%s\nA range search needs a loop start of 1 or more.",
                      problem);
    return Failed(kVerdictRefused,
                  "%s\nThe maximum range must be at most 2 * %ld + 1 = %lld, so that no loop "
                  "start tried lies below 0.",
                  problem, loopStart, (long long)RuleMaxLoopRange(loopStart));
}

// Searches the loop starts within the range around loopStart for the smallest encoding at
// the rate; with checkFree it must fit the free space. Done with its loop start in *chosen.
static Verdict SearchLoop(const WavInsertRequest& req, const PlanSearch& s, long loopStart,
                          long* chosen)
{
    long range = long(req.range);
    int64_t first = 0, count = 0;
    if (Verdict v = RuleLoopRange(loopStart, range, &first, &count); !v)
        return RangeRefused(v, loopStart, range);
    int64_t size = 0;
    PlanSearch ctx = s;
    long best = long(RuleSearchLoop(first, count, ProbePlan, ShowLeft, &ctx, &size));
    if (best < 0)
        return Failed(kVerdictRefused, "No loop start from %ld to %ld lies inside the sample (%zu samples)",
                      long(first), long(first + count - 1), s.src->samples.size());
    if (Verdict v = req.checkFree ? RuleFitProblem(size, req.freeSpace, kFitSearch) : Done(); !v) {
        BrrLoop loop{best != 0, size_t(best), s.loopEnd};
        BrrPlan plan = BrrPlanAt(s.src->samples.size(), loop, s.src->rate, s.outRate);
        return FailedWith(v.code, v.message + LoopGrowth(plan, best));
    }
    *chosen = best;
    return Done();
}

// The loop to encode at the rate: the source's, or the one the range search chooses; with
// checkFree, the window's Insert Looped first makes sure that the smallest encoding, the
// unlooped one of everything up to the loop's end, can fit at all.
static Verdict ChooseLoop(const WavInsertRequest& req, EncodeSource& src, double rate,
                          long* chosen)
{
    BrrLoop& loop = src.loop;
    size_t count = src.samples.size();
    *chosen = long(loop.start);
    if (req.checkFree && !req.encode.fit && loop.on) {
        BrrPlan smallest = BrrPlanAt(loop.end + 1, BrrLoop(), src.rate, rate);
        int64_t bytes = int64_t(BrrPlanBytes(smallest));
        if (Verdict v = RuleFitProblem(bytes, req.freeSpace, kFitSmallest); !v) return v;
    }
    if (!req.hasRange) return Done();
    PlanSearch s{&src, loop.on ? loop.end : count - 1, rate, req.progress};
    if (Verdict v = SearchLoop(req, s, loop.on ? long(loop.start) : 0, chosen); !v) return v;
    loop = {*chosen != 0, size_t(*chosen), s.loopEnd};
    return Done();
}

// The figures of an encoding of src at res.rate, the loop chosen from input sample chosen.
static void Figures(const EncodeSource& src, const EncodeResult& res, long chosen,
                    InsertReport& report)
{
    report.fileRate = src.fileRate;
    report.rate = res.rate;
    report.looped = src.loop.on;
    report.loopStart = src.loop.on ? chosen : 0;
    report.loopLength = res.plan.loopLength;
    report.unrolled = BrrPlanUnrolled(res.plan);
    if (res.plan.loopStart)
        report.loopBlocks = res.bytes.size() / kBrrBlockBytes - BrrLoopBlock(res.plan.loopStart);
    report.bytes = res.bytes.size();
    report.pitch = BrrPitchForRate(res.rate);
    report.root = src.root;
    report.rootPitch = EncodeRootPitch(src, res.rate);
    report.tuned = src.tunedRate > 0;
    report.tuneCents = src.tuneCents;
}

// The line a size refusal of a tuned sample ends with: the rate the tuning chose.
static std::string TunedRate(const EncodeRequest& req, const EncodeSource& src)
{
    if (src.tunedRate <= 0) return "";
    return "\nTuned rate: " + EncodeRateText(src.tunedRate) + " Hz (" + req.tuneWhat + ")";
}

Verdict WavInsertEncode(const WavInsertRequest& req, std::vector<uint8_t>& bytes,
                        uint32_t& loopOffset, InsertReport& report)
{
    int slot = report.slot;
    report = InsertReport();
    report.slot = slot;
    EncodeSource src;
    Verdict v = EncodeRead(req.encode, src);
    if (v) EncodeRoot(req.encode, src);
    for (const std::string& w : src.warnings) report.warnings.push_back(req.encode.path + ": " + w);
    report.tuneWhat = req.encode.tuneWhat;
    double rate = 0;
    long chosen = 0;
    if (v) v = EncodeTune(req.encode, src);
    if (v) v = EncodeRate(req.encode, src, &rate);
    if (v) v = ChooseLoop(req, src, rate, &chosen);
    if (!v && src.tunedRate > 0) v.message += TunedRate(req.encode, src);
    EncodeResult res;
    if (v) v = EncodeAt(req.encode, src, rate, res);
    if (!v) return FailedWith(kVerdictRefused, v.message);
    if (req.checkFree && !req.hasRange)
        if (Verdict v = RuleFitProblem(int64_t(res.bytes.size()), req.freeSpace, kFitSample); !v)
            return FailedWith(v.code, v.message + LoopGrowth(res.plan, chosen) +
                                          TunedRate(req.encode, src));
    bytes = res.bytes;
    loopOffset = RuleLoopOffset(uint32_t(res.plan.loopStart));
    Figures(src, res, chosen, report);
    return Done();
}
