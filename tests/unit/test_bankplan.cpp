// test_bankplan.cpp - the shared fit of a manifest's entries: the highest common fraction of
// their own rates at which they fit the space the others leave, and no higher one.
#include <gtest/gtest.h>

#include <vector>

#include "brr/fit.h"
#include "tools/tarnsamples/bankplan.h"

namespace {

size_t BytesAt(const std::vector<FitRecording>& recs, unsigned step)
{
    size_t total = 0;
    for (const FitRecording& r : recs)
        total += BrrPlanBytes(BrrPlanAt(r.count, r.loop, r.rate, double(FitShareRate(r, step))));
    return total;
}

TEST(FitShare, TakesTheHighestCommonFractionThatFits)
{
    const FitRecording plain{32000, BrrLoop(), 32000}, half{16000, BrrLoop(), 16000};
    const FitRecording looped{44100, BrrLoop{true, 22050, 44099}, 44100};
    struct Case {
        const char* name;
        std::vector<FitRecording> recs;
        size_t room;
    };
    const Case kCases[] = {
        {"two unlooped", {plain, half}, 18000},
        {"with a loop", {plain, looped}, 20000},
        {"one alone", {looped}, 4038},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        size_t bytes = 0;
        unsigned step = FitShare(c.recs, c.room, &bytes);
        ASSERT_GT(step, 0u);
        ASSERT_LT(step, kFitShareSteps);
        EXPECT_EQ(BytesAt(c.recs, step), bytes);
        EXPECT_LE(bytes, c.room);
        // No higher step fits.
        for (unsigned s = step + 1; s <= kFitShareSteps; s++)
            ASSERT_GT(BytesAt(c.recs, s), c.room) << s;
    }

    // Room for everything keeps the own rates; no room at all names what the floor needs.
    size_t bytes = 0;
    EXPECT_EQ(kFitShareSteps, FitShare({plain, half}, 1000000, &bytes));
    EXPECT_EQ(BytesAt({plain, half}, kFitShareSteps), bytes);
    EXPECT_EQ(0u, FitShare({plain, half}, 100, &bytes));
    // At the lowest step the 16,000 Hz recording is at the 2,000 Hz floor, the other at 4,000.
    EXPECT_EQ(2000u, FitShareRate(half, 1250));
    EXPECT_EQ(BytesAt({plain, half}, 1250), bytes);
}

}  // namespace
