// resample.cpp - libsoxr resampling and the plan of a (looped) recording at another rate.
#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/resample.h"

// x scaled by outRate / inRate, to the nearest whole sample (equal rates give x itself).
static size_t Scale(size_t x, double inRate, double outRate)
{
    return size_t(std::floor(double(x) * outRate / inRate + 0.5));
}

// Rates the resampler takes: positive and finite.
static bool RateOk(double rate) { return std::isfinite(rate) && rate > 0; }

Verdict BrrResample(const int16_t* samples, size_t count, double inRate, double outRate,
                    std::vector<int16_t>& out)
{
    out.clear();
    if (!RateOk(inRate) || !RateOk(outRate))
        return FailedWith(kSnesbrrBadFormat, "the sample rates must be positive");
    size_t n = Scale(count, inRate, outRate);
    if (inRate == outRate) {
        out.assign(samples, samples + count);
        return Done();
    }
    if (count == 0 || n == 0) return Done();
    std::vector<double> in(samples, samples + count);
    std::vector<double> res(n + 64, 0.0);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t e = nullptr;
    soxr_t soxr = soxr_create(inRate, outRate, 1, &e, &io, &quality, &runtime);
    // The whole input, then the end of input (a null buffer) until the filter has emptied.
    size_t fed = 0, made = 0;
    while (!e && made < res.size()) {
        size_t used = 0, got = 0;
        bool last = fed == count;
        e = soxr_process(soxr, last ? nullptr : in.data() + fed, count - fed, &used,
                         res.data() + made, res.size() - made, &got);
        fed += used;
        made += got;
        if (last && got == 0) break;
    }
    soxr_delete(soxr);
    if (e) return FailedWith(kSnesbrrBadFormat, std::string("the resampler failed: ") + e);
    // Fewer than n outputs leave the last ones at silence.
    out.resize(n);
    for (size_t i = 0; i < n; i++) {
        double v = std::floor(res[i] + 0.5);
        out[i] = int16_t(std::clamp(v, -32768.0, 32767.0));   // overshoot clips, never wraps
    }
    return Done();
}

BrrPlan BrrPlanAt(size_t count, const BrrLoop& loop, double inRate, double outRate)
{
    BrrPlan l;
    if (!RateOk(inRate) || !RateOk(outRate)) return l;
    if (!loop.on) {
        l.count = Scale(count, inRate, outRate);
        return l;
    }
    if (loop.start > loop.end || loop.end >= count) return l;
    size_t len = loop.end - loop.start + 1;
    l.loopLength = Scale(len, inRate, outRate);
    if (l.loopLength == 0) return l;
    l.loopStart = Scale(loop.start, inRate, outRate);
    if (l.loopStart == 0) l.loopStart = Scale(loop.start + len, inRate, outRate);
    l.count = l.loopStart + l.loopLength;
    return l;
}

size_t BrrPlanBytes(const BrrPlan& plan)
{
    if (plan.count == 0) return 0;
    if (plan.loopStart == 0) return BrrUnloopedBlocks(plan.count) * kBrrBlockBytes;
    // As BrrLoopTarget lays it out: the start moves up to a block boundary, and the body
    // repeats until it fills whole blocks.
    size_t body = plan.loopLength * BrrLoopRepeats(plan.loopLength) / 16;
    return ((plan.loopStart + 15) / 16 + body) * kBrrBlockBytes;
}

bool BrrPlanUnrolled(const BrrPlan& plan)
{
    return plan.loopStart != 0 && plan.loopLength % 16 != 0;
}

Verdict BrrPrepare(const int16_t* samples, size_t count, const BrrLoop& loop, double inRate,
                   double outRate, std::vector<int16_t>& out, BrrPlan& plan)
{
    out.clear();
    plan = BrrPlan();
    const int code = loop.on ? kSnesbrrBadLoop : kSnesbrrBadFormat;
    if (!RateOk(inRate) || !RateOk(outRate))
        return FailedWith(code, "the sample rates must be positive");
    if (loop.on && (loop.start > loop.end || loop.end >= count))
        return FailedWith(code, "the loop lies outside the sample");
    BrrPlan l = BrrPlanAt(count, loop, inRate, outRate);
    if (l.count == 0) return FailedWith(code, "the sample is too short for this rate");
    if (!loop.on) {
        if (Verdict v = BrrResample(samples, count, inRate, outRate, out); !v) return v;
        plan = l;
        return Done();
    }
    // The recording up to its loop's end, then the loop again and again: what the console
    // plays. Sample i of it, for i past the loop's end.
    const size_t len = loop.end - loop.start + 1;
    auto at = [&](size_t i) {
        return i <= loop.end ? samples[i] : samples[loop.start + (i - loop.start) % len];
    };
    // The loop start in the recording's samples (one pass later when it moved).
    size_t start = loop.start;
    if (Scale(start, inRate, outRate) != l.loopStart) start += len;
    std::vector<int16_t> ext;
    size_t bodyAt = l.loopStart;   // where the body lies in the resampled continuation
    if (inRate == outRate) {
        for (size_t i = 0; i < l.count; i++) ext.push_back(at(i));
    } else {
        // The filter reaches about 110 output samples either way going down, 250 going up
        // (-120 dB): the body is taken once the continuation has run that far past the
        // loop start, and the continuation runs that far past the body's end.
        const double q = outRate / inRate;
        const double reach = 512 * std::max(1.0, q);
        size_t passes = size_t(std::ceil(reach / (double(len) * q)));
        size_t first = start + passes * len;   // the body's first sample, in the recording
        size_t total = first + len + size_t(std::ceil(reach / q)) + 1;
        std::vector<int16_t> cont(total);
        for (size_t i = 0; i < total; i++) cont[i] = at(i);
        if (Verdict v = BrrResample(cont.data(), total, inRate, outRate, ext); !v)
            return FailedWith(code, v.message);
        bodyAt = Scale(first, inRate, outRate);
        if (bodyAt + l.loopLength > ext.size())
            return FailedWith(code, "the resampled loop is cut short");
    }
    out.assign(ext.begin(), ext.begin() + long(l.loopStart));
    out.insert(out.end(), ext.begin() + long(bodyAt), ext.begin() + long(bodyAt + l.loopLength));
    plan = l;
    return Done();
}
