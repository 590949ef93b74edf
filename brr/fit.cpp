// fit.cpp - the rate at which a recording fits a number of bytes, and the DSP pitch of a rate.
#include <algorithm>
#include <cmath>

#include "brr/fit.h"

// Offers one candidate rate: kept when it fits and is the first that does (the candidates
// come from the highest down), and kept as the smallest when nothing has fitted yet.
static bool Offer(size_t count, const BrrLoop& loop, double inRate, double rate, size_t room,
                  BrrFit& fit)
{
    BrrPlan plan = BrrPlanAt(count, loop, inRate, rate);
    size_t bytes = BrrPlanBytes(plan);
    if (bytes == 0) return false;   // nothing left of the recording at this rate
    bool fits = bytes <= room;
    if (fits || fit.bytes == 0 || bytes < fit.bytes) {
        fit.rate = rate;
        fit.plan = plan;
        fit.bytes = bytes;
        fit.aligned = plan.loopStart != 0 && !BrrPlanUnrolled(plan);
    }
    fit.found = fits;
    return fits;
}

BrrFit BrrFitRate(size_t count, const BrrLoop& loop, double inRate, double maxRate, size_t room)
{
    BrrFit fit;
    const double floorRate = std::min(kBrrFitFloorRate, maxRate);
    if (!(inRate > 0) || !(maxRate > 0) || count == 0) return fit;
    const long top = long(std::floor(maxRate)), bottom = long(std::ceil(floorRate));
    if (!loop.on) {
        // The size grows with the rate: the highest whole rate that fits, by bisection.
        if (!Offer(count, loop, inRate, double(bottom), room, fit)) return fit;
        long lo = bottom, hi = top;   // lo fits
        while (lo < hi) {
            long mid = lo + (hi - lo + 1) / 2;
            BrrPlan plan = BrrPlanAt(count, loop, inRate, double(mid));
            if (BrrPlanBytes(plan) <= room) lo = mid;
            else hi = mid - 1;
        }
        Offer(count, loop, inRate, double(lo), room, fit);
        return fit;
    }
    if (loop.start > loop.end || loop.end >= count) return fit;
    // Rates at which the loop is k whole blocks, from the highest down.
    const double len = double(loop.end - loop.start + 1);
    for (long k = long(std::floor(len * maxRate / (16 * inRate) + 1e-9)); k >= 1; k--) {
        double rate = inRate * 16.0 * double(k) / len;
        if (rate > maxRate) continue;
        if (rate < floorRate) break;
        if (Offer(count, loop, inRate, rate, room, fit)) return fit;
    }
    // None of them fits: the highest whole rate that does, its loop repeated to whole blocks.
    for (long rate = top; rate >= bottom; rate--)
        if (Offer(count, loop, inRate, double(rate), room, fit)) return fit;
    return fit;
}

unsigned BrrPitchForRate(double rate)
{
    double p = std::floor(rate * 4096.0 / 32000.0 + 0.5);
    return p > 0x3FFF ? 0x3FFFu : p < 0 ? 0u : unsigned(p);
}
